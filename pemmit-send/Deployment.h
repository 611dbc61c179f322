#pragma once

#include <memory>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/sysinfo/HostFacts.h"

namespace pemmit {

// What the telemetry library depends on outside itself: the collector it posts to,
// the clock that stamps events and sends, and the facts of the host.
struct Deployment {
  // The installation's own choice of collector, read by installed(): a property list with
  // "CollectorURL" (an https address, used in place of both built-in ones) and, when that
  // collector's certificate is not one the system trusts, "CollectorCertificateFile" (a
  // product path to PEM trust anchors that then replace the system's for these sends).
  static constexpr const char* kCollectorSettingsPath =
      "/Library/Application Support/VyrTulnet/config/pemmit-collector.plist";

  // The collector's "/receive3" address, and the staging collector's.
  std::string productionUrl;
  std::string stagingUrl;
  // Trust anchors (PEM) for the collector's certificate; empty means the system's.
  std::string caFile;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::HostFacts> host;

  // The collectors chosen when the product was built, or the installation's collector
  // settings when it has them; the real clock and this host.
  static Deployment installed();
};

}  // namespace pemmit
