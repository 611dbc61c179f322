#pragma once

#include <optional>
#include <string>

#include "platform/frameworks/CrashReports/CrashReportManager.h"
#include "platform/runtime/UserDefaults.h"

namespace bellwick {

// Starts the crash-reporting service when the service launches, unless the user or the
// remote configuration switched crash reporting off in the application group's
// defaults. A switch is off unless it holds true: the agent stores false when one is
// turned back on.
class CrashReportingStart {
 public:
  static constexpr const char* kDisabledByUserKey = "crashReportingDisabledByUser";
  static constexpr const char* kDisabledByRemoteConfigurationKey =
      "crashReportingDisabledByRemoteConfiguration";

  static bool disabled(const platform::UserDefaults& defaults);
  // Configures `manager` with `identifier` (reports sent without asking, no feedback, no
  // metrics) and starts it. Nothing when disabled or without an identifier; answers
  // whether it started.
  static bool startUnlessDisabled(const platform::UserDefaults& defaults,
                                  const std::optional<std::string>& identifier,
                                  platform::frameworks::crashreports::CrashReportManager& manager);
};

}  // namespace bellwick
