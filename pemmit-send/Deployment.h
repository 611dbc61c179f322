#pragma once

#include <memory>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/sysinfo/HostFacts.h"

namespace pemmit {

// What the telemetry library depends on outside itself: the collector it posts to,
// the clock that stamps events and sends, and the facts of the host.
struct Deployment {
  // The collector's "/receive3" address, and the staging collector's.
  std::string productionUrl;
  std::string stagingUrl;
  // Trust anchors (PEM) for the collector's certificate; empty means the system's.
  std::string caFile;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::HostFacts> host;

  // The collectors chosen when the product was built, the real clock and this host.
  static Deployment installed();
};

}  // namespace pemmit
