/*
 * Declares a ServiceContainer whose dependencies, settings and version answers live in public
 * fields the test assigns before handing the container to the code under test. Fields start empty,
 * null, nullopt or false, so a test fills in only what the path it drives reads. The accessors
 * never create objects, and apart from log and logInfo no call leaves a trace in recorder.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A composition root for tests: each accessor answers the object the test put in
// its `<accessor>Value` (fakes, usually). Records the logging calls.
class FakeServiceContainer final : public ServiceContainer {
 public:
  // The optional queue goes only to the recorder, as in the other fakes.
  explicit FakeServiceContainer(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // The four string getters answer empty strings until set.
  std::string mainAppBundleId() const override;
  std::string appSupportPath() const override;
  std::string suiteName() const override;
  std::string userAgent() const override;
  // The non-const accessors hand out shared ownership of the stored object.
  std::shared_ptr<VpnConnection> vpnConnection() override;
  std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager() override;
  std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitions() override;
  // Answers null unless the test stores a platform::UserDefaults in suiteDefaultsValue.
  std::shared_ptr<platform::UserDefaults> suiteDefaults() override;
  std::shared_ptr<XpcListener> xpcListener() override;
  std::shared_ptr<HLCManagerv4> hlcManagerv4() override;
  std::shared_ptr<YPMURL> ypmUrl() override;
  // Can be given a FakePemmitClient, which derives from PemmitClient, so events sent through the
  // container land in that fake's recorder.
  std::shared_ptr<PemmitClient> pemmitClient() override;
  std::shared_ptr<KillSwitchProtocol> killSwitch() override;
  std::shared_ptr<UpdaterProtocol> updater() override;
  std::shared_ptr<UserNotificationCenter> userNotificationCenter() override;
  std::shared_ptr<ConnectionRules> connectionRules() override;
  std::shared_ptr<IpChangeScheduler> ipChangeScheduler() override;
  std::shared_ptr<Herrik> herrik() override;
  std::shared_ptr<WiFiTracker> wifiTracker() override;
  std::shared_ptr<TrustedNetworks> trustedNetworks() override;
  std::shared_ptr<SpeedTest> speedTest() override;
  std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfo() override;
  std::shared_ptr<VyrV3Migrator> vyrV3Migrator() override;
  std::shared_ptr<CrashReporting> crashReporter() override;
  std::shared_ptr<ABTestsDebugController> abTestsDebugController() override;
  std::shared_ptr<VpnManager> vpnManager() override;
  // Storing the same FakeMessagingTimeline in two containers makes both share its times and its
  // recorder.
  std::shared_ptr<MessagingTimeline> messagingTimeline() override;
  std::shared_ptr<IdentityProviding> identity() override;
  std::shared_ptr<AccountSignInService> accountSignIn() override;
  std::shared_ptr<CaptivePortal> captivePortal() override;
  std::shared_ptr<CorrelationId> correlationId() override;
  std::shared_ptr<EventsCounter> eventsCounter() override;
  std::shared_ptr<Reachability> reachability() override;
  std::shared_ptr<VpnProbe> vpnProbe() override;
  std::shared_ptr<PowerManagement> powerManagement() override;
  std::shared_ptr<NetworkDiagnostics> networkDiagnostics() override;
  // The only two calls the container records; each logs its text under its own name.
  void log(std::string_view text) override;
  void logInfo(std::string_view text) override;
  std::string bundleShortVersion() const override;
  std::string bundleBuild() const override;
  // These two can tell unset (nullopt) apart from an empty string; the two plain version getters
  // cannot.
  std::optional<std::string> lastRunBundleShortVersion() const override;
  std::optional<std::string> lastRunBundleBuild() const override;
  bool firstRunAfterInstallation() const override;
  bool updatedSinceLastRun() const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
  // What the getters answer.
  std::string mainAppBundleIdValue{};
  std::string appSupportPathValue{};
  std::string suiteNameValue{};
  std::string userAgentValue{};
  // Null by default, like every shared_ptr field below; its accessor answers null until the field
  // is assigned.
  std::shared_ptr<VpnConnection> vpnConnectionValue{};
  std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManagerValue{};
  std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitionsValue{};
  std::shared_ptr<platform::UserDefaults> suiteDefaultsValue{};
  std::shared_ptr<XpcListener> xpcListenerValue{};
  std::shared_ptr<HLCManagerv4> hlcManagerv4Value{};
  std::shared_ptr<YPMURL> ypmUrlValue{};
  // Holding a fake here, with a pointer to it kept in the test, lets assertions read its recorder
  // after the run.
  std::shared_ptr<PemmitClient> pemmitClientValue{};
  std::shared_ptr<KillSwitchProtocol> killSwitchValue{};
  std::shared_ptr<UpdaterProtocol> updaterValue{};
  std::shared_ptr<UserNotificationCenter> userNotificationCenterValue{};
  std::shared_ptr<ConnectionRules> connectionRulesValue{};
  std::shared_ptr<IpChangeScheduler> ipChangeSchedulerValue{};
  std::shared_ptr<Herrik> herrikValue{};
  std::shared_ptr<WiFiTracker> wifiTrackerValue{};
  std::shared_ptr<TrustedNetworks> trustedNetworksValue{};
  std::shared_ptr<SpeedTest> speedTestValue{};
  std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfoValue{};
  std::shared_ptr<VyrV3Migrator> vyrV3MigratorValue{};
  std::shared_ptr<CrashReporting> crashReporterValue{};
  std::shared_ptr<ABTestsDebugController> abTestsDebugControllerValue{};
  std::shared_ptr<VpnManager> vpnManagerValue{};
  std::shared_ptr<MessagingTimeline> messagingTimelineValue{};
  std::shared_ptr<IdentityProviding> identityValue{};
  std::shared_ptr<AccountSignInService> accountSignInValue{};
  std::shared_ptr<CaptivePortal> captivePortalValue{};
  std::shared_ptr<CorrelationId> correlationIdValue{};
  std::shared_ptr<EventsCounter> eventsCounterValue{};
  std::shared_ptr<Reachability> reachabilityValue{};
  std::shared_ptr<VpnProbe> vpnProbeValue{};
  std::shared_ptr<PowerManagement> powerManagementValue{};
  std::shared_ptr<NetworkDiagnostics> networkDiagnosticsValue{};
  std::string bundleShortVersionValue{};
  std::string bundleBuildValue{};
  // nullopt by default, unlike the two empty strings above.
  std::optional<std::string> lastRunBundleShortVersionValue{};
  std::optional<std::string> lastRunBundleBuildValue{};
  // Both flags are false by default, and each must be set separately.
  bool firstRunAfterInstallationValue{};
  bool updatedSinceLastRunValue{};
};

}  // namespace quillet::testing
