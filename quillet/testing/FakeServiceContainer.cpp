/*
 * Implements the test composition root. Every accessor returns the matching public *Value field as
 * it stands at call time, so a test can swap a dependency between calls, and any pointer left
 * unset comes back null. Only log and logInfo write to recorder; the getters for strings, versions
 * and flags leave no trace.
 */
#include "quillet/testing/FakeServiceContainer.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// The queue is passed to the recorder only; this class holds no ScriptedCompletion.
FakeServiceContainer::FakeServiceContainer(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// String getters return by value, so changing the field later does not alter a string already
// returned.
std::string FakeServiceContainer::mainAppBundleId() const { return mainAppBundleIdValue; }

std::string FakeServiceContainer::appSupportPath() const { return appSupportPathValue; }

std::string FakeServiceContainer::suiteName() const { return suiteNameValue; }

std::string FakeServiceContainer::userAgent() const { return userAgentValue; }

// Each shared_ptr accessor returns a new owner of the stored object, so the caller keeps it alive
// even if the test later resets the field.
std::shared_ptr<VpnConnection> FakeServiceContainer::vpnConnection() { return vpnConnectionValue; }

std::shared_ptr<VpnSessionManagerProtocol> FakeServiceContainer::vpnSessionManager() {
  return vpnSessionManagerValue;
}

std::shared_ptr<VpnSessionManagerTransitions> FakeServiceContainer::vpnSessionManagerTransitions() {
  return vpnSessionManagerTransitionsValue;
}

std::shared_ptr<platform::UserDefaults> FakeServiceContainer::suiteDefaults() {
  return suiteDefaultsValue;
}

std::shared_ptr<XpcListener> FakeServiceContainer::xpcListener() { return xpcListenerValue; }

std::shared_ptr<HLCManagerv4> FakeServiceContainer::hlcManagerv4() { return hlcManagerv4Value; }

std::shared_ptr<YPMURL> FakeServiceContainer::ypmUrl() { return ypmUrlValue; }

std::shared_ptr<PemmitClient> FakeServiceContainer::pemmitClient() { return pemmitClientValue; }

std::shared_ptr<KillSwitchProtocol> FakeServiceContainer::killSwitch() { return killSwitchValue; }

std::shared_ptr<UpdaterProtocol> FakeServiceContainer::updater() { return updaterValue; }

std::shared_ptr<UserNotificationCenter> FakeServiceContainer::userNotificationCenter() {
  return userNotificationCenterValue;
}

std::shared_ptr<ConnectionRules> FakeServiceContainer::connectionRules() {
  return connectionRulesValue;
}

std::shared_ptr<IpChangeScheduler> FakeServiceContainer::ipChangeScheduler() {
  return ipChangeSchedulerValue;
}

std::shared_ptr<Herrik> FakeServiceContainer::herrik() { return herrikValue; }

std::shared_ptr<WiFiTracker> FakeServiceContainer::wifiTracker() { return wifiTrackerValue; }

std::shared_ptr<TrustedNetworks> FakeServiceContainer::trustedNetworks() {
  return trustedNetworksValue;
}

std::shared_ptr<SpeedTest> FakeServiceContainer::speedTest() { return speedTestValue; }

std::shared_ptr<VpnConnectionIpInfo> FakeServiceContainer::vpnConnectionIpInfo() {
  return vpnConnectionIpInfoValue;
}

std::shared_ptr<VyrV3Migrator> FakeServiceContainer::vyrV3Migrator() { return vyrV3MigratorValue; }

std::shared_ptr<CrashReporting> FakeServiceContainer::crashReporter() { return crashReporterValue; }

std::shared_ptr<ABTestsDebugController> FakeServiceContainer::abTestsDebugController() {
  return abTestsDebugControllerValue;
}

std::shared_ptr<VpnManager> FakeServiceContainer::vpnManager() { return vpnManagerValue; }

std::shared_ptr<MessagingTimeline> FakeServiceContainer::messagingTimeline() {
  return messagingTimelineValue;
}

std::shared_ptr<IdentityProviding> FakeServiceContainer::identity() { return identityValue; }

std::shared_ptr<AccountSignInService> FakeServiceContainer::accountSignIn() {
  return accountSignInValue;
}

std::shared_ptr<CaptivePortal> FakeServiceContainer::captivePortal() { return captivePortalValue; }

std::shared_ptr<CorrelationId> FakeServiceContainer::correlationId() { return correlationIdValue; }

std::shared_ptr<EventsCounter> FakeServiceContainer::eventsCounter() { return eventsCounterValue; }

// Any object deriving from Reachability fits here, such as FakeReachability. The test can keep its
// own pointer to read that fake's recorder afterwards.
std::shared_ptr<Reachability> FakeServiceContainer::reachability() { return reachabilityValue; }

std::shared_ptr<VpnProbe> FakeServiceContainer::vpnProbe() { return vpnProbeValue; }

std::shared_ptr<PowerManagement> FakeServiceContainer::powerManagement() {
  return powerManagementValue;
}

std::shared_ptr<NetworkDiagnostics> FakeServiceContainer::networkDiagnostics() {
  return networkDiagnosticsValue;
}

void FakeServiceContainer::log(std::string_view text) {
  // log and logInfo record under different names, so a test can tell the two levels apart; nothing
  // is printed.
  recorder.record("log", {recordedValue(text)});
}

void FakeServiceContainer::logInfo(std::string_view text) {
  recorder.record("logInfo", {recordedValue(text)});
}

std::string FakeServiceContainer::bundleShortVersion() const { return bundleShortVersionValue; }

std::string FakeServiceContainer::bundleBuild() const { return bundleBuildValue; }

// The lastRun getters answer nullopt until the test sets a value, which is different from an empty
// string.
std::optional<std::string> FakeServiceContainer::lastRunBundleShortVersion() const {
  return lastRunBundleShortVersionValue;
}

std::optional<std::string> FakeServiceContainer::lastRunBundleBuild() const {
  return lastRunBundleBuildValue;
}

// Both flags default to false. The fake does not derive one from the other or from the version
// fields, so the test sets each on its own.
bool FakeServiceContainer::firstRunAfterInstallation() const {
  return firstRunAfterInstallationValue;
}

bool FakeServiceContainer::updatedSinceLastRun() const { return updatedSinceLastRunValue; }

}  // namespace quillet::testing
