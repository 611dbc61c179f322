#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/ABTestsDebugController.h"
#include "quillet/contracts/AccountSignInService.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/contracts/ConnectionRules.h"
#include "quillet/contracts/CorrelationId.h"
#include "quillet/contracts/CrashReporting.h"
#include "quillet/contracts/EventsCounter.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/contracts/IpChangeScheduler.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/MessagingTimeline.h"
#include "quillet/contracts/NetworkDiagnostics.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/PowerManagement.h"
#include "quillet/contracts/Reachability.h"
#include "quillet/contracts/SpeedTest.h"
#include "quillet/contracts/TrustedNetworks.h"
#include "quillet/contracts/UpdaterProtocol.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnManager.h"
#include "quillet/contracts/VpnProbe.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/contracts/VpnSessionManagerTransitions.h"
#include "quillet/contracts/VyrV3Migrator.h"
#include "quillet/contracts/WiFiTracker.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/contracts/YPMURL.h"

namespace quillet {

// The composition root: builds every service of the agent once and hands out the one
// object of each kind for the life of the process.
class ServiceContainer {
 public:
  virtual ~ServiceContainer() = default;

  // The process's composition root once the application finished launching; null before
  // (and while it is being built), which its readers must tolerate.
  static std::shared_ptr<ServiceContainer> published();
  static void publish(std::shared_ptr<ServiceContainer> container);

  // Bundle and settings facts.
  virtual std::string mainAppBundleId() const = 0;
  virtual std::string appSupportPath() const = 0;
  virtual std::string suiteName() const = 0;
  virtual std::string userAgent() const = 0;

  virtual std::shared_ptr<VpnConnection> vpnConnection() = 0;
  virtual std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager() = 0;
  virtual std::shared_ptr<VpnSessionManagerTransitions> vpnSessionManagerTransitions() = 0;
  virtual std::shared_ptr<platform::UserDefaults> suiteDefaults() = 0;
  virtual std::shared_ptr<XpcListener> xpcListener() = 0;
  virtual std::shared_ptr<HLCManagerv4> hlcManagerv4() = 0;
  virtual std::shared_ptr<YPMURL> ypmUrl() = 0;
  virtual std::shared_ptr<PemmitClient> pemmitClient() = 0;
  virtual std::shared_ptr<KillSwitchProtocol> killSwitch() = 0;
  virtual std::shared_ptr<UpdaterProtocol> updater() = 0;
  virtual std::shared_ptr<UserNotificationCenter> userNotificationCenter() = 0;
  virtual std::shared_ptr<ConnectionRules> connectionRules() = 0;
  virtual std::shared_ptr<IpChangeScheduler> ipChangeScheduler() = 0;
  virtual std::shared_ptr<Herrik> herrik() = 0;
  virtual std::shared_ptr<WiFiTracker> wifiTracker() = 0;
  virtual std::shared_ptr<TrustedNetworks> trustedNetworks() = 0;
  virtual std::shared_ptr<SpeedTest> speedTest() = 0;
  virtual std::shared_ptr<VpnConnectionIpInfo> vpnConnectionIpInfo() = 0;
  // Null when there is nothing to migrate.
  virtual std::shared_ptr<VyrV3Migrator> vyrV3Migrator() = 0;
  virtual std::shared_ptr<CrashReporting> crashReporter() = 0;
  // Made on first use; null where it cannot be shown.
  virtual std::shared_ptr<ABTestsDebugController> abTestsDebugController() = 0;
  virtual std::shared_ptr<VpnManager> vpnManager() = 0;
  virtual std::shared_ptr<MessagingTimeline> messagingTimeline() = 0;
  virtual std::shared_ptr<IdentityProviding> identity() = 0;
  virtual std::shared_ptr<AccountSignInService> accountSignIn() = 0;
  virtual std::shared_ptr<CaptivePortal> captivePortal() = 0;
  virtual std::shared_ptr<CorrelationId> correlationId() = 0;
  // Builds the status events of the session manager and the transitions.
  virtual std::shared_ptr<EventsCounter> eventsCounter() = 0;
  virtual std::shared_ptr<Reachability> reachability() = 0;
  virtual std::shared_ptr<VpnProbe> vpnProbe() = 0;
  virtual std::shared_ptr<PowerManagement> powerManagement() = 0;
  virtual std::shared_ptr<NetworkDiagnostics> networkDiagnostics() = 0;

  // The process log at the level of AgentLog, and at the level of AgentLogInfo.
  virtual void log(std::string_view text) = 0;
  virtual void logInfo(std::string_view text) = 0;

  // Fixed when the container was built.
  virtual std::string bundleShortVersion() const = 0;
  virtual std::string bundleBuild() const = 0;
  // What the previous run recorded; nothing on the first run.
  virtual std::optional<std::string> lastRunBundleShortVersion() const = 0;
  virtual std::optional<std::string> lastRunBundleBuild() const = 0;
  virtual bool firstRunAfterInstallation() const = 0;
  virtual bool updatedSinceLastRun() const = 0;
};

}  // namespace quillet
