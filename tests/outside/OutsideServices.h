#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/loopback/LoopbackHttpServer.h"
#include "platform/loopback/SelfSignedCertificate.h"
#include "tests/outside/InstalledProduct.h"

namespace outside {

using platform::testing::HttpRequest;
using platform::testing::HttpResponse;
using platform::testing::LoopbackHttpServer;
using platform::testing::SelfSignedCertificate;

// Loopback stand-ins for the product's outside services: the remote-configuration server,
// the telemetry collector (HTTPS, with a certificate made at start), the captive-portal
// check (answering as an open network does) and the in-product messaging pages. Each
// request served is told to `say` in one line.
class OutsideServices {
 public:
  struct Options {
    // The configuration served switches telemetry sending off ("sendEnabled": false);
    // tracking is on either way.
    bool sendDisabled = false;
    // Where the collector's certificate is written (PEM).
    std::string certificateFile;
  };
  using Say = std::function<void(const std::string& line)>;

  // Listens at once; throws std::runtime_error when it cannot.
  OutsideServices(Options options, Say say);
  OutsideServices(const OutsideServices&) = delete;
  OutsideServices& operator=(const OutsideServices&) = delete;

  // The addresses to point a product at; the certificate's product path is the caller's.
  ServiceAddresses addresses() const;
  // "remote-configuration=http://…" lines, one per service.
  std::string addressLines() const;
  // One line: what was served.
  std::string summary() const;

 private:
  HttpResponse configuration(const HttpRequest& request);
  HttpResponse collector(const HttpRequest& request);
  HttpResponse captivePortal(const HttpRequest& request);
  HttpResponse messaging(const HttpRequest& request);

  const Options options_;
  const Say say_;
  SelfSignedCertificate certificate_;
  std::atomic<unsigned> configurations_{0};
  std::atomic<unsigned> posts_{0};
  std::atomic<unsigned> events_{0};
  std::atomic<unsigned> portalChecks_{0};
  std::atomic<unsigned> pages_{0};
  // Last: their threads call back into the members above.
  std::unique_ptr<LoopbackHttpServer> configurationServer_;
  std::unique_ptr<LoopbackHttpServer> collectorServer_;
  std::unique_ptr<LoopbackHttpServer> captivePortalServer_;
  std::unique_ptr<LoopbackHttpServer> messagingServer_;
};

}  // namespace outside
