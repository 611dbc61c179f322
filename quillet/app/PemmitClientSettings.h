#pragma once

#include "platform/runtime/Bundle.h"
#include "platform/sysinfo/HostFacts.h"
#include "quillet/contracts/WebLocale.h"
#include "quillet/telemetry/PemmitClient.h"

namespace quillet {

// What the telemetry client is told at construction, gathered from the agent's bundle,
// the host and the web locale.
class PemmitClientSettings {
 public:
  static constexpr const char* kInstallTimePath =
      "/Library/Application Support/VyrTulnet/config/installtime";
  static constexpr const char* kCachePath =
      "~/Library/Application Support/VyrTulnet/config/pemmit.cache";

  // The delegate's pay-per-install id and installation type are not known yet: the
  // client learns them later.
  static telemetry::PemmitClient::Settings read(const platform::Bundle& bundle,
                                                const platform::HostFacts& host,
                                                const WebLocale& webLocale);
};

}  // namespace quillet
