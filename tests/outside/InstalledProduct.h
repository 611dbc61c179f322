#pragma once

#include <string>

#include "tests/outside/SavedFiles.h"

namespace outside {

// Where the loopback stand-ins of the outside services listen.
struct ServiceAddresses {
  std::string remoteConfiguration;
  std::string collector;
  // A product path ("/var/run/…") to the collector's certificate, as PEM.
  std::string collectorCertificate;
  std::string captivePortal;
  std::string messaging;
  // The host the agent pings for its own latency figure.
  std::string pingHost;
};

// An installed product (scripts/install-product.sh's layout) under a root folder, pointed
// at other outside services: the agent bundle's information values and the telemetry
// collector settings that both the agent and pemmit-send read. Files written keep the
// owner of what they replace (the root folder's owner for new ones), so a root handed to
// an unprivileged user stays that user's. What it changes is saved first, to be put back
// once the services are gone: a product left pointing at closed ports would wait on them.
class InstalledProduct {
 public:
  explicit InstalledProduct(std::string root);

  // Saves each file to `saved` before it changes it. Throws std::runtime_error when the
  // agent's bundle is missing or cannot be rewritten.
  void pointAt(const ServiceAddresses& addresses, SavedFiles& saved) const;

  // Where the product path `productPath` lives under the root.
  std::string resolve(const std::string& productPath) const { return root_ + productPath; }
  // Gives the file or folder at `path` the owner of the root folder.
  void handOver(const std::string& path) const;

 private:
  void rewriteAgentInfo(const ServiceAddresses& addresses, SavedFiles& saved) const;
  void writeCollectorSettings(const ServiceAddresses& addresses, SavedFiles& saved) const;

  const std::string root_;
};

}  // namespace outside
