#include "quillet/app/AgentServiceContainer.h"

#include <utility>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/Paths.h"
#include "quillet/core/IdentityProviderDefaults.h"
#include "quillet/network/CaptivePortalDetector.h"
#include "quillet/network/TrustedNetworks.h"
#include "quillet/network/WiFiTracker.h"
#include "quillet/session/WorkspacePowerManagement.h"
#include "quillet/telemetry/CorrelationId.h"

namespace quillet {
namespace {

constexpr const char* kSuiteNameFailure = "could not load suite name bundle info";
constexpr const char* kProductVersionFailure = "could not load bundle info product version";

std::string systemVersionText(const platform::SystemVersion& version) {
  const bool atLeast1010 = version.major > 10 || (version.major == 10 && version.minor >= 10);
  if (!atLeast1010) return "10.9";
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

}  // namespace

AgentServiceContainer::AgentServiceContainer(std::shared_ptr<const platform::Bundle> bundle,
                                             const platform::HostFacts& host)
    : bundle_(std::move(bundle)), systemVersion_(host.systemVersion()) {
  appGroup_ = requiredString("AppGroup", "could not load app group bundle info");

  suiteDefaults_ = platform::UserDefaults::create(suiteName());
  if (!suiteDefaults_) platform::fatal("could not initialize suite defaults");
  suiteDefaults_->synchronize();

  const bool logDebug = suiteDefaults_->boolForKey("LogDebug").value_or(false);
  logger_ = std::make_shared<HlmLogger>(
      suiteName(), logDebug ? platform::LogLevel::Debug : platform::LogLevel::Info, kMaxLogSize);
  platform::Logger::setGlobal(logger_);

  identity_ = std::make_shared<IdentityProviderDefaults>(platform::paths::resolve(kAppSupportPath),
                                                         suiteDefaults_, logger_, host);

  // Not built yet: the crash reporter.

  // Nothing keeps a URL-session configuration here, but composing the text is what stops
  // a bundle without its version or product keys at this point.
  (void)userAgent();

  bundleShortVersion_ = requiredString("CFBundleShortVersionString",
                                       "could not load bundle info CFBundleShortVersionString");
  bundleBuild_ = requiredString("CFBundleVersion", "could not load bundle info CFBundleVersion");
  runFlags_ = recordRun(*suiteDefaults_, bundleShortVersion_, bundleBuild_);

  // Not built yet: the telemetry client.
  captivePortal_ = std::make_shared<CaptivePortalDetector>(requiredString(
      "CaptiveDetectionURL", "Could not load captive portal detection URL bundle info"));
  correlationId_ = std::make_shared<telemetry::CorrelationId>(identity_, suiteDefaults_);
  // Not built yet: everything from the store context to the network diagnostics.
  powerManagement_ = std::make_shared<WorkspacePowerManagement>(logger_);
  // Not built yet: reachability, the session-details client and the speed test.
  trustedNetworks_ = std::make_shared<network::TrustedNetworks>(suiteDefaults_, logger_);
  wifiTracker_ = network::WiFiTracker::create(suiteDefaults_, logger_);
  // Not built yet: the IP information of the connection and the backend controller wrapper.
  (void)mainAppBundleId();
  // Not built yet: the remote-configuration client and the updater.
  requiredString("ConfigurationProfileUserDefinedName",
                 "Could not load configuration profile UserDefinedName bundle info");
  // Not built yet: the VPN profile manager.
  requiredString("PingHostName", "Could not load ping HostName bundle info");
  // Not built yet: the connectivity probe and every service from the XPC listener on.
}

std::string AgentServiceContainer::requiredString(std::string_view key,
                                                  const std::string& failure) const {
  auto value = bundle_->infoString(key);
  if (!value) platform::fatal(failure);
  return *value;
}

std::string AgentServiceContainer::suiteName() const {
  return requiredString("SuiteName", kSuiteNameFailure);
}

std::string AgentServiceContainer::mainAppBundleId() const {
  std::call_once(mainAppBundleIdOnce_, [this] {
    mainAppBundleId_ =
        requiredString("MainAppBundleId", "could not load main app bundle ID bundle info");
  });
  return mainAppBundleId_;
}

std::string AgentServiceContainer::userAgent() const {
  const auto shortVersion = bundle_->infoString("CFBundleShortVersionString");
  const auto build = bundle_->infoString("CFBundleVersion");
  const auto product = bundle_->infoString("UserAgentProduct");
  if (!shortVersion || !build || !product) platform::fatal(kProductVersionFailure);
  return "1.0,mac/" + systemVersionText(systemVersion_) + "," + *product + "/" + *shortVersion +
         "." + *build + ",";
}

void AgentServiceContainer::log(std::string_view text) {
  logger_->write(platform::LogLevel::Unconditional, {}, {}, 0, text);
}

void AgentServiceContainer::logInfo(std::string_view text) {
  logger_->write(platform::LogLevel::Info, {}, {}, 0, text);
}

}  // namespace quillet
