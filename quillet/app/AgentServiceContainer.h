#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/sysinfo/HostFacts.h"
#include "quillet/app/RunFlags.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/core/HlmLogger.h"

namespace quillet {

// The agent's composition root. Its constructor builds the service graph in dependency
// order and ends the process when the installed bundle or the system is unsound: no
// half-built container is ever handed out.
class AgentServiceContainer final : public ServiceContainer {
 public:
  static constexpr const char* kAppSupportPath = "/Library/Application Support/VyrTulnet";
  static constexpr std::uint64_t kMaxLogSize = 10'485'760;

  // `bundle` is the agent's bundle, whose information dictionary holds the deployment
  // values; `host` tells the system version and the hardware identifier.
  explicit AgentServiceContainer(std::shared_ptr<const platform::Bundle> bundle,
                                 const platform::HostFacts& host = *platform::HostFacts::system());

  std::string mainAppBundleId() const override;
  std::string appSupportPath() const override { return kAppSupportPath; }
  std::string suiteName() const override;
  std::string userAgent() const override;

  // Accessors answering nullptr: their services are not wired into the constructor yet.
  std::shared_ptr<VpnConnection> vpnConnection() override { return nullptr; }
  std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager() override { return nullptr; }
  std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitions() override {
    return nullptr;
  }
  std::shared_ptr<platform::UserDefaults> suiteDefaults() override { return suiteDefaults_; }
  std::shared_ptr<XpcListener> xpcListener() override { return nullptr; }
  std::shared_ptr<HLCManagerv4> hlcManagerv4() override { return nullptr; }
  std::shared_ptr<YPMURL> ypmUrl() override { return nullptr; }
  std::shared_ptr<PemmitClient> pemmitClient() override { return nullptr; }
  std::shared_ptr<KillSwitchProtocol> killSwitch() override { return nullptr; }
  std::shared_ptr<UpdaterProtocol> updater() override { return nullptr; }
  std::shared_ptr<UserNotificationCenter> userNotificationCenter() override { return nullptr; }
  std::shared_ptr<ConnectionRules> connectionRules() override { return nullptr; }
  std::shared_ptr<IpChangeScheduler> ipChangeScheduler() override { return nullptr; }
  std::shared_ptr<Herrik> herrik() override { return nullptr; }
  std::shared_ptr<WiFiTracker> wifiTracker() override { return wifiTracker_; }
  std::shared_ptr<TrustedNetworks> trustedNetworks() override { return trustedNetworks_; }
  std::shared_ptr<SpeedTest> speedTest() override { return nullptr; }
  std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfo() override { return nullptr; }
  std::shared_ptr<VyrV3Migrator> vyrV3Migrator() override { return nullptr; }
  std::shared_ptr<CrashReporting> crashReporter() override { return nullptr; }
  std::shared_ptr<ABTestsDebugController> abTestsDebugController() override { return nullptr; }
  std::shared_ptr<VpnManager> vpnManager() override { return nullptr; }
  std::shared_ptr<MessagingTimeline> messagingTimeline() override { return nullptr; }
  std::shared_ptr<IdentityProviding> identity() override { return identity_; }
  std::shared_ptr<AccountSignInService> accountSignIn() override { return nullptr; }
  std::shared_ptr<CaptivePortal> captivePortal() override { return captivePortal_; }
  std::shared_ptr<CorrelationId> correlationId() override { return correlationId_; }
  std::shared_ptr<EventsCounter> eventsCounter() override { return nullptr; }
  std::shared_ptr<Reachability> reachability() override { return nullptr; }
  std::shared_ptr<VpnProbe> vpnProbe() override { return nullptr; }
  std::shared_ptr<PowerManagement> powerManagement() override { return powerManagement_; }
  std::shared_ptr<NetworkDiagnostics> networkDiagnostics() override { return nullptr; }

  void log(std::string_view text) override;
  void logInfo(std::string_view text) override;

  std::string bundleShortVersion() const override { return bundleShortVersion_; }
  std::string bundleBuild() const override { return bundleBuild_; }
  std::optional<std::string> lastRunBundleShortVersion() const override {
    return runFlags_.lastRunBundleShortVersion;
  }
  std::optional<std::string> lastRunBundleBuild() const override {
    return runFlags_.lastRunBundleBuild;
  }
  bool firstRunAfterInstallation() const override { return runFlags_.firstRunAfterInstallation; }
  bool updatedSinceLastRun() const override { return runFlags_.updatedSinceLastRun; }

  const std::string& appGroup() const { return appGroup_; }
  std::shared_ptr<HlmLogger> logger() const { return logger_; }

 private:
  // The bundle text under `key`, or the end of the process with `failure`.
  std::string requiredString(std::string_view key, const std::string& failure) const;

  const std::shared_ptr<const platform::Bundle> bundle_;
  const platform::SystemVersion systemVersion_;
  mutable std::once_flag mainAppBundleIdOnce_;
  mutable std::string mainAppBundleId_;

  std::string appGroup_;
  std::shared_ptr<platform::UserDefaults> suiteDefaults_;
  std::shared_ptr<HlmLogger> logger_;
  std::shared_ptr<IdentityProviding> identity_;
  std::string bundleShortVersion_;
  std::string bundleBuild_;
  RunFlags runFlags_;
  std::shared_ptr<CaptivePortal> captivePortal_;
  std::shared_ptr<CorrelationId> correlationId_;
  std::shared_ptr<PowerManagement> powerManagement_;
  std::shared_ptr<TrustedNetworks> trustedNetworks_;
  std::shared_ptr<WiFiTracker> wifiTracker_;
};

}  // namespace quillet
