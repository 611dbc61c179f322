/*
 * Keeps the crash manager's state in step with two stored switches. create enables reporting at
 * once unless either switch is set. Under the mutex, each setter disables reporting when its own
 * new value or the other stored switch says so, and enables it otherwise. It then stores its value
 * only if that value changed. The manager is fetched and configured on the first enable and reused
 * after that.
 */
#include "quillet/core/CrashReporting.h"

#include <utility>

namespace quillet::core {

std::shared_ptr<CrashReporting> CrashReporting::create(
    std::shared_ptr<platform::UserDefaults> defaults, std::string identifier,
    std::shared_ptr<const IdentityProviding> identity, std::shared_ptr<const HlmLogger> logger,
    std::vector<std::string> preferredLocalizations,
    std::function<std::shared_ptr<CrashReportManager>()> manager) {
  // The object is built with new because the constructor is private. Enabling waits until the
  // shared pointer owns the object, so that weak_from_this in enableLocked gives a usable
  // reference.
  std::shared_ptr<CrashReporting> reporting(
      new CrashReporting(std::move(defaults), std::move(identifier), std::move(identity),
                         std::move(logger), std::move(preferredLocalizations), std::move(manager)));
  const std::lock_guard lock(reporting->mutex_);
  if (!reporting->disabledByUser() && !reporting->disabledByRemoteConfiguration()) {
    reporting->enableLocked();
  }
  return reporting;
}

CrashReporting::CrashReporting(std::shared_ptr<platform::UserDefaults> defaults,
                               std::string identifier,
                               std::shared_ptr<const IdentityProviding> identity,
                               std::shared_ptr<const HlmLogger> logger,
                               std::vector<std::string> preferredLocalizations,
                               std::function<std::shared_ptr<CrashReportManager>()> manager)
    : defaults_(std::move(defaults)),
      identifier_(std::move(identifier)),
      identity_(std::move(identity)),
      logger_(std::move(logger)),
      preferredLocalizations_(std::move(preferredLocalizations)),
      sharedManager_(std::move(manager)) {}

bool CrashReporting::disabledByUser() const {
  return defaults_->boolForKey(kDisabledByUserKey).value_or(false);
}

bool CrashReporting::disabledByRemoteConfiguration() const {
  return defaults_->boolForKey(kDisabledByRemoteConfigurationKey).value_or(false);
}

void CrashReporting::setDisabledByUser(bool disabled) {
  setSwitch(kDisabledByUserKey, disabled, kDisabledByRemoteConfigurationKey);
}

void CrashReporting::setDisabledByRemoteConfiguration(bool disabled) {
  setSwitch(kDisabledByRemoteConfigurationKey, disabled, kDisabledByUserKey);
}

void CrashReporting::setSwitch(const char* key, bool disabled, const char* otherKey) {
  const std::lock_guard lock(mutex_);
  // For example, if the user turns reporting back on while the remote switch is stored as true,
  // the manager stays disabled, yet the user's false is still stored.
  if (disabled || defaults_->boolForKey(otherKey).value_or(false)) {
    disableLocked();
  } else {
    enableLocked();
  }
  // A missing value counts as false; comparing with it skips the write and the synchronize when
  // nothing changed.
  if (defaults_->boolForKey(key).value_or(false) != disabled) {
    defaults_->setObject(disabled, key);
    defaults_->synchronize();
  }
}

void CrashReporting::enableLocked() {
  // Only the first enable fetches, configures and starts the manager; later calls just clear its
  // disabled flag.
  if (!manager_) {
    manager_ = sharedManager_();
    manager_->configureWithIdentifier(identifier_);
    manager_->setFeedbackEnabled(false);
    manager_->setMetricsEnabled(false);
    manager_->setDelegate(weak_from_this());
    manager_->setAutomaticSubmission(true);
    manager_->setAskUserDetails(false);
    manager_->startManager();
  }
  manager_->setCrashManagerDisabled(false);
}

void CrashReporting::disableLocked() {
  // Without a manager there is nothing to switch off, and no manager is created just to disable
  // it.
  if (manager_) manager_->setCrashManagerDisabled(true);
}

std::string CrashReporting::logHeader(const platform::Uuid& installationIdentifier,
                                      const std::vector<std::string>& preferredLocalizations) {
  // Only the first, best localization is named, and an empty list gives nil; {"de","en"} gives
  // Optional("de").
  const std::string localization = preferredLocalizations.empty()
                                       ? "nil"
                                       : "Optional(\"" + preferredLocalizations.front() + "\")";
  return "installation ID:" + installationIdentifier.uuidString() +
         ", prefered localization:" + localization + "\n";
}

std::string CrashReporting::applicationLogForCrashManager() {
  // The header comes first, followed by up to kLogTailMessages messages that the logger returns
  // for start time 0.
  return logHeader(identity_->installationIdentifier(), preferredLocalizations_) +
         logger_->tailWithStartTime(0, kLogTailMessages);
}

}  // namespace quillet::core
