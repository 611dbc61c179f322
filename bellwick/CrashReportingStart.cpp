/*
 * Reads the two disabling switches and, only when neither is true and an identifier exists,
 * configures and starts the crash-report manager.
 */
#include "bellwick/CrashReportingStart.h"

namespace bellwick {

bool CrashReportingStart::disabled(const platform::UserDefaults& defaults) {
  return defaults.boolForKey(kDisabledByUserKey).value_or(false) ||
         defaults.boolForKey(kDisabledByRemoteConfigurationKey).value_or(false);
}

bool CrashReportingStart::startUnlessDisabled(
    const platform::UserDefaults& defaults, const std::optional<std::string>& identifier,
    platform::frameworks::crashreports::CrashReportManager& manager) {
  // Returns before touching the manager, so a disabled service leaves it unconfigured.
  if (disabled(defaults) || !identifier) return false;
  manager.configureWithIdentifier(*identifier);
  manager.setFeedbackEnabled(false);
  manager.setMetricsEnabled(false);
  manager.setAutomaticSubmission(true);
  manager.setAskUserDetails(false);
  manager.startManager();
  return true;
}

}  // namespace bellwick
