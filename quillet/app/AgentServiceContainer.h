#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/IPInfo/IPInfoClient.h"
#include "platform/frameworks/NetworkDiagnostics/Diagnostics.h"
#include "platform/frameworks/OstikCore/OstikProduct.h"
#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/frameworks/SessionDirector/SessionDirectorClient.h"
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/frameworks/netutils/Pinger.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/sysinfo/HostFacts.h"
#include "quillet/app/ConnectionStatusFlag.h"
#include "quillet/app/ProbeReachabilityFeed.h"
#include "quillet/app/QueueDrain.h"
#include "quillet/app/RunFlags.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/core/HlmLogger.h"
#include "quillet/telemetry/PemmitClient.h"

namespace platform {
class LogindSleepWatcher;
class Workspace;
namespace appkit {
class Application;
}
}  // namespace platform

namespace quillet {

class AgentXpcListener;
class MainAppRequests;
class NetworkConnection;
class Service;
class TicketPersisting;
namespace messaging {
class ToasterWindowController;
class WebLocale;
}  // namespace messaging

// The agent's composition root. It builds the service graph in dependency order and
// ends the process when the installed bundle or the system is unsound: no half-built
// container is ever handed out. It owns every service for the life of the process.
// Its end waits for the blocks still running on its services' queues, so it must not end
// on the main queue or on one of those queues.
class AgentServiceContainer final : public ServiceContainer,
                                    public std::enable_shared_from_this<AgentServiceContainer> {
 public:
  static constexpr const char* kAppSupportPath = "/Library/Application Support/VyrTulnet";
  static constexpr std::uint64_t kMaxLogSize = 10'485'760;

  // What the process hands the container besides its bundle.
  struct Environment {
    // Tells the system version, the hardware identifier, the user and the windows on
    // screen; this machine's, with the headless window model's windows, when null.
    std::shared_ptr<const platform::HostFacts> host;
    // The process's main queue; DispatchQueue::main() when null.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The application delegate, for the services that call back into it.
    std::weak_ptr<HelperAppDelegate> appDelegate;
    // Makes the telemetry client's tracker; the cached tracker when empty.
    telemetry::PemmitClient::TrackerFactory makePemmitTracker;
    // Makes the pingers of the telemetry client, the speed test and the probe; the one
    // this machine allows when empty.
    platform::netutils::PingerFactory makePinger;
    // The log's lines up to info are echoed on standard error as well as written to the
    // log file, unless this is off.
    bool echoLog = true;
  };

  // The process's container, built on the first call from the main bundle, this
  // machine and the application delegate the program handed over; exactly once, even
  // when several threads ask at the same moment. The first call's `echoLog` is the
  // container's Environment::echoLog.
  static std::shared_ptr<AgentServiceContainer> shared(bool echoLog = true);

  // Builds the whole graph from `bundle`, whose information dictionary holds the
  // deployment values.
  static std::shared_ptr<AgentServiceContainer> create(
      std::shared_ptr<const platform::Bundle> bundle, Environment environment);
  ~AgentServiceContainer() override;
  AgentServiceContainer(const AgentServiceContainer&) = delete;
  AgentServiceContainer& operator=(const AgentServiceContainer&) = delete;

  std::string mainAppBundleId() const override;
  std::string appSupportPath() const override { return kAppSupportPath; }
  std::string suiteName() const override;
  std::string userAgent() const override;

  std::shared_ptr<VpnConnection> vpnConnection() override { return vpnConnection_; }
  std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager() override {
    return vpnSessionManager_;
  }
  std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitions() override {
    return vpnSessionManagerTransitions_;
  }
  std::shared_ptr<platform::UserDefaults> suiteDefaults() override { return suiteDefaults_; }
  std::shared_ptr<XpcListener> xpcListener() override;
  std::shared_ptr<HLCManagerv4> hlcManagerv4() override { return hlcManagerv4_; }
  std::shared_ptr<YPMURL> ypmUrl() override { return ypmUrl_; }
  std::shared_ptr<PemmitClient> pemmitClient() override { return pemmitClient_; }
  std::shared_ptr<KillSwitchProtocol> killSwitch() override { return killSwitch_; }
  std::shared_ptr<UpdaterProtocol> updater() override { return updater_; }
  std::shared_ptr<UserNotificationCenter> userNotificationCenter() override {
    return userNotificationCenter_;
  }
  std::shared_ptr<ConnectionRules> connectionRules() override { return connectionRules_; }
  std::shared_ptr<IpChangeScheduler> ipChangeScheduler() override { return ipChangeScheduler_; }
  std::shared_ptr<Herrik> herrik() override { return herrik_; }
  std::shared_ptr<WiFiTracker> wifiTracker() override { return wifiTracker_; }
  std::shared_ptr<TrustedNetworks> trustedNetworks() override { return trustedNetworks_; }
  std::shared_ptr<SpeedTest> speedTest() override { return speedTest_; }
  std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfo() override {
    return vpnConnectionIpInfo_;
  }
  // Made on the first read; absent for good when there is nothing to migrate.
  std::shared_ptr<VyrV3Migrator> vyrV3Migrator() override;
  std::shared_ptr<CrashReporting> crashReporter() override { return crashReporter_; }
  // Made on the first read.
  std::shared_ptr<ABTestsDebugController> abTestsDebugController() override;
  std::shared_ptr<VpnManager> vpnManager() override { return vpnManager_; }
  std::shared_ptr<MessagingTimeline> messagingTimeline() override { return messagingTimeline_; }
  std::shared_ptr<IdentityProviding> identity() override { return identity_; }
  std::shared_ptr<AccountSignInService> accountSignIn() override { return accountSignIn_; }
  std::shared_ptr<CaptivePortal> captivePortal() override { return captivePortal_; }
  std::shared_ptr<CorrelationId> correlationId() override { return correlationId_; }
  std::shared_ptr<EventsCounter> eventsCounter() override { return eventsCounter_; }
  std::shared_ptr<Reachability> reachability() override { return reachability_; }
  std::shared_ptr<VpnProbe> vpnProbe() override { return vpnProbe_; }
  std::shared_ptr<PowerManagement> powerManagement() override { return powerManagement_; }
  std::shared_ptr<NetworkDiagnostics> networkDiagnostics() override { return networkDiagnostics_; }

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

  // Services only the composition hands around.
  const std::string& appGroup() const { return appGroup_; }
  std::shared_ptr<HlmLogger> logger() const { return logger_; }
  std::shared_ptr<Service> service() const { return service_; }
  std::string sharedSecretContext() const { return sharedSecretContext_; }
  std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> keyStore() const { return keyStore_; }
  std::shared_ptr<AgentXpcListener> agentXpcListener() const { return xpcListener_; }
  std::shared_ptr<MainAppRequests> mainAppRequests() const { return mainAppRequests_; }
  std::shared_ptr<messaging::ToasterWindowController> toaster() const { return toaster_; }
  // The agent's own (not the suite's) settings, as the web view host reads them.
  std::shared_ptr<platform::UserDefaults> standardDefaults() const { return standardDefaults_; }
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikQMXClientProduction()
      const {
    return ostikQMXClientProduction_;
  }
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikQMXClientTest() const {
    return ostikQMXClientTest_;
  }
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikHeaderClient() const {
    return ostikHeaderClient_;
  }

 private:
  struct Private {};

 public:
  AgentServiceContainer(Private, std::shared_ptr<const platform::Bundle> bundle,
                        Environment environment);

 private:
  // The bundle text under `key`, or the end of the process with `failure`.
  std::string requiredString(std::string_view key, const std::string& failure) const;
  // The steps that need the container as a shared object: the main application's
  // requests, which hold it weakly.
  void finish();

  // Declared first, so it ends last: once every service below has been let go, it waits
  // for the blocks still running on their queues.
  QueueDrain queues_;
  const std::shared_ptr<const platform::Bundle> bundle_;
  const std::shared_ptr<const platform::HostFacts> host_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::weak_ptr<HelperAppDelegate> appDelegate_;
  const platform::SystemVersion systemVersion_;
  mutable std::once_flag mainAppBundleIdOnce_;
  mutable std::string mainAppBundleId_;

  std::string appGroup_;
  std::shared_ptr<platform::UserDefaults> suiteDefaults_;
  std::shared_ptr<platform::UserDefaults> standardDefaults_;
  std::shared_ptr<HlmLogger> logger_;
  std::shared_ptr<IdentityProviding> identity_;
  std::shared_ptr<CrashReporting> crashReporter_;
  std::string bundleShortVersion_;
  std::string bundleBuild_;
  RunFlags runFlags_;
  std::shared_ptr<const messaging::WebLocale> webLocale_;
  std::shared_ptr<PemmitClient> pemmitClient_;
  std::shared_ptr<CaptivePortal> captivePortal_;
  std::shared_ptr<CorrelationId> correlationId_;
  std::string sharedSecretContext_;
  std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> keyStore_;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> qmxClientProduction_;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> qmxClientTest_;
  std::shared_ptr<platform::urlsession::URLSessionClient> urlSessionClient30_;
  platform::frameworks::ostikcore::OstikProduct ostikProduct_;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikQMXClientProduction_;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikQMXClientTest_;
  std::shared_ptr<platform::frameworks::qmx2core::NetworkExchanging> ostikHeaderClient_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<KillSwitchProtocol> killSwitch_;
  std::shared_ptr<TicketPersisting> ticketPersisting_;
  std::shared_ptr<AccountSignInService> accountSignIn_;
  std::shared_ptr<EventsCounter> eventsCounter_;
  const std::shared_ptr<ConnectionStatusFlag> connected_ = std::make_shared<ConnectionStatusFlag>();
  std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo_;
  std::shared_ptr<platform::netdiag::Diagnostics> networkDiagnosticsEngine_;
  std::shared_ptr<NetworkDiagnostics> networkDiagnostics_;
  std::shared_ptr<PowerManagement> powerManagement_;
  std::unique_ptr<platform::LogindSleepWatcher> sleepWatcher_;
  const std::shared_ptr<ProbeReachabilityFeed> probeReachability_ =
      std::make_shared<ProbeReachabilityFeed>();
  std::shared_ptr<Reachability> reachability_;
  std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector_;
  std::shared_ptr<SpeedTest> speedTest_;
  std::shared_ptr<TrustedNetworks> trustedNetworks_;
  std::shared_ptr<WiFiTracker> wifiTracker_;
  std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfo_;
  std::shared_ptr<HLCManagerv4> hlcManagerv4_;
  std::shared_ptr<YPMURL> ypmUrl_;
  std::shared_ptr<Herrik> herrik_;
  std::shared_ptr<UpdaterProtocol> updater_;
  std::shared_ptr<NetworkConnection> networkConnection_;
  std::shared_ptr<VpnManager> vpnManager_;
  std::shared_ptr<VpnProbe> vpnProbe_;
  std::shared_ptr<AgentXpcListener> xpcListener_;
  std::shared_ptr<VpnConnection> vpnConnection_;
  std::shared_ptr<UserNotificationCenter> userNotificationCenter_;
  std::shared_ptr<platform::Workspace> workspace_;
  std::shared_ptr<platform::appkit::Application> application_;
  std::shared_ptr<messaging::ToasterWindowController> toaster_;
  std::shared_ptr<MessagingTimeline> messagingTimeline_;
  std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitions_;
  std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager_;
  std::shared_ptr<IpChangeScheduler> ipChangeScheduler_;
  std::shared_ptr<ConnectionRules> connectionRules_;
  std::shared_ptr<MainAppRequests> mainAppRequests_;

  // The two values made on first read; each made once.
  std::once_flag vyrV3MigratorOnce_;
  std::shared_ptr<VyrV3Migrator> vyrV3Migrator_;
  std::once_flag abTestsDebugControllerOnce_;
  std::shared_ptr<ABTestsDebugController> abTestsDebugController_;
};

}  // namespace quillet
