#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/SourceLocation.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/ConnectionRules.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/PowerManagement.h"
#include "quillet/contracts/Reachability.h"
#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/contracts/TrustedNetworks.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/contracts/WiFiTracker.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/network/ChangeRecords.h"

namespace quillet::network {

// The agent's automatic behaviour around the VPN connection. It follows five sources
// (sleep, the trusted networks, the connected flag, system disconnects and the
// networks the machine is on) and after every change runs its rules in a fixed order;
// the first rule that claims the change ends the pass.
//
// Threads: observers run where their source assigns; everything they hand on, every
// rule and every connect runs on the serial queue "ConnectionRules". The change records,
// the pass number, the flags and the rule-triggered connect belong to that queue alone:
// continuations that arrive elsewhere (the main queue, the session manager's thread)
// hop back to it before they read or write them. The settings live in the suite
// settings and may be used from any thread.
class ConnectionRules final : public quillet::ConnectionRules,
                              public std::enable_shared_from_this<ConnectionRules> {
 public:
  using Names = std::set<std::string>;
  // Blocks the calling thread for the given whole seconds.
  using Sleeper = std::function<void(std::chrono::seconds)>;

  struct Dependencies {
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<platform::UserDefaults> defaults;
    // The first run after the product was installed or updated: the networks of the
    // first report are then taken as known.
    bool firstRunAfterInstallationOrUpdated = false;
    std::shared_ptr<VpnConnectionIpInfo> ipInfo;
    // Held for the messaging addresses; no rule uses it.
    std::shared_ptr<KillSwitchProtocol> killSwitch;
    std::shared_ptr<PowerManagement> powerManagement;
    std::shared_ptr<Reachability> reachability;
    std::shared_ptr<TrustedNetworks> trustedNetworks;
    std::shared_ptr<UserNotificationCenter> userNotificationCenter;
    std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager;
    std::shared_ptr<WiFiTracker> wifiTracker;
    std::shared_ptr<XpcListener> xpcListener;
    std::shared_ptr<platform::Logger> logger;
    // Says which application fills the screen; null: none ever does.
    std::shared_ptr<ToasterWindowController> toaster;
    // The queue of the process's main thread; null: DispatchQueue::main().
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // null: the system clock.
    std::shared_ptr<platform::Clock> clock;
    // How the network settle waits; empty: a real sleep.
    Sleeper sleep;
  };

  // Suite settings keys.
  static constexpr const char* kAutoConnectKey = "autoConnect";
  static constexpr const char* kExcludeTrustedKey = "excludeTrusted";
  static constexpr const char* kNotifyWifiChangedKey = "notifyWifiChanged";
  static constexpr const char* kLegacyUnsecuredIndexKey = "settingsConnectedUnsecuredIndex";

  // Connect reasons of the rules.
  static constexpr std::int32_t kReasonAfterWake = 2;
  static constexpr std::int32_t kReasonAutoConnect = 3;
  static constexpr std::int32_t kReasonSystemDisconnect = 5;
  static constexpr std::int32_t kReasonNetworkChangedAction = 131;
  static constexpr std::int32_t kReasonTrustedNetworkAction = 135;
  // Disconnect reasons of the rules.
  static constexpr std::int32_t kDisconnectBeforeSleep = 2;
  static constexpr std::int32_t kDisconnectOnTrustedNetworks = 15;

  // How long the networks must stay the same before a change of them is evaluated.
  static constexpr std::chrono::seconds kNetworkSettle{3};
  // Deadlines of the network checks: before the reconnect after a system disconnect,
  // and before every other rule's connect or offer.
  static constexpr double kSystemDisconnectCheckSeconds = 15.0;
  static constexpr double kNetworkCheckSeconds = 45.0;
  // The pause between a system disconnect and its network check.
  static constexpr std::chrono::seconds kSystemDisconnectDelay{2};

  // Builds the engine, queues its start-up (settings migration, then the seeding of the
  // records on the main queue) and starts observing. Every collaborator but `toaster`, `mainQueue`,
  // `clock` and `sleep` must be given; a missing one ends the process.
  static std::shared_ptr<ConnectionRules> create(Dependencies dependencies);

  ConnectionRules(const ConnectionRules&) = delete;
  ConnectionRules& operator=(const ConnectionRules&) = delete;
  ~ConnectionRules() override = default;

  std::weak_ptr<ConnectionRulesDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<ConnectionRulesDelegate> delegate) override;
  // Skipped, with a log line and without calling `completion`, while a connect of the
  // rules runs, the session connects or is connected, or the machine sleeps. A call
  // from another queue is handed to the rules' queue.
  void connect(std::int32_t reason, Completion completion) override;

  // Absent: the user has not decided. Writing tells the main application.
  std::optional<bool> autoConnect() const;
  void setAutoConnect(std::optional<bool> value);
  // Absent reads as true.
  bool excludeTrusted() const;
  void setExcludeTrusted(bool value);
  // Absent: the offer on a changed network is made.
  std::optional<bool> notifyWifiChanged() const;
  void setNotifyWifiChanged(std::optional<bool> value);
  // While disabled, changes are recorded but no rule runs.
  bool disabled() const { return disabled_.load(); }
  // Whether the start-up took the first networks as known.
  bool firstRunAfterInstallationOrUpdated() const { return firstRunAfterInstallationOrUpdated_; }
  void setDisabled(bool value) { disabled_.store(value); }

  // The queue that runs every rule.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  // The SHA-1 of each name as 40 lower-case hexadecimal digits, in the set's order: the
  // only form in which the rules' log lines name networks.
  static std::vector<std::string> obfuscate(const Names& names);
  // How long the settle still waits when its work starts `elapsed` after the change was
  // reported: what is left of the settle, truncated to whole seconds.
  static std::chrono::seconds settleWait(platform::Clock::Duration elapsed);
  // The line of a skipped connect, with a field for each reason that holds.
  static std::string connectSkippedLine(bool triggeredConnect, bool connecting, bool connected,
                                        bool sleeping);

 private:
  using Rule = bool (ConnectionRules::*)(std::uint64_t pass);
  using Change = ChangeRecords::Change;

  explicit ConnectionRules(Dependencies dependencies);

  void startObserving();
  void startUp(bool firstRun);
  void migrateSettings();

  // Runs `work` on the rules' queue with the engine, if it still exists then.
  void onQueue(std::function<void(ConnectionRules& self)> work);
  void processChangeUnlessRepeated(TrackedChangesSender sender, ChangeRecords::Value newValue,
                                   ChangeRecords::Value oldValue);
  // `requests` is the session's count of the user's requests when the drop was seen.
  void systemDisconnectPulse(std::uint64_t requests);
  void settleNetworks(Names newNames, Names oldNames, platform::Clock::TimePoint reported);
  void processChange(TrackedChangesSender sender, Change change);
  void applyRules();

  bool ruleOfferAutoConnect(std::uint64_t pass);
  bool ruleVpnConnectionChangeSystemDisconnect(std::uint64_t pass);
  bool ruleVpnConnectionChange(std::uint64_t pass);
  bool ruleWillSleep(std::uint64_t pass);
  bool ruleDidWakeup(std::uint64_t pass);
  bool ruleSSIDsTrustedAndExcluded(std::uint64_t pass);
  bool ruleAutoConnect(std::uint64_t pass);
  bool ruleNoAutoConnectWifiChanged(std::uint64_t pass);

  // A connect whose cause was seen when the user's requests stood at `requests`: the
  // session cancels it when the user asked anything since.
  void connect(std::int32_t reason, std::uint64_t requests, Completion completion);
  // Each of the rules' own connects waits for the network first; `requests` is the
  // session's count of the user's requests from when the reason to connect arose, since any
  // request of the user asked meanwhile overtakes it.
  void reconnectAfterSystemDisconnect(const Names& networksAtDisconnect, std::uint64_t requests);
  void reconnectAfterWakeup(const Names& networksPriorSleep, std::uint64_t requests);
  // Logs and says so when the user asked something since the session's count was
  // `requests`.
  bool userAskedSince(std::uint64_t requests, std::string_view operation,
                      std::string_view cancelled) const;
  void offerConnect(const Names& newNames, const Names& oldNames);
  void autoConnectStep(const platform::OptionalError& error, std::uint64_t requests);
  void offerNetworkChanged(std::uint64_t pass);
  std::optional<std::string> fullScreenApplication() const;

  bool sleeping() const;
  bool sessionConnected() const;
  bool sessionConnecting() const;
  // Every line of the rules is written at information level under `operation`.
  void log(std::string_view operation, std::string_view message,
           platform::SourceLocation where = platform::SourceLocation::current()) const;
  static std::string obfuscatedList(const Names& names);

  const std::shared_ptr<PemmitClient> pemmitClient_;
  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<VpnConnectionIpInfo> ipInfo_;
  const std::shared_ptr<platform::Logger> logger_;
  const std::shared_ptr<KillSwitchProtocol> killSwitch_;
  const std::shared_ptr<PowerManagement> powerManagement_;
  const std::shared_ptr<Reachability> reachability_;
  const std::shared_ptr<TrustedNetworks> trustedNetworks_;
  const std::shared_ptr<UserNotificationCenter> userNotificationCenter_;
  const std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager_;
  const std::shared_ptr<WiFiTracker> wifiTracker_;
  const std::shared_ptr<XpcListener> xpcListener_;
  const std::shared_ptr<ToasterWindowController> toaster_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::Clock> clock_;
  const Sleeper sleep_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  mutable std::mutex delegateMutex_;
  std::weak_ptr<ConnectionRulesDelegate> delegate_;
  std::atomic<bool> disabled_{false};
  bool firstRunAfterInstallationOrUpdated_ = false;

  // Owned by `queue_`.
  bool ruleTriggeredConnect_ = false;
  ChangeRecords trackedChanges_;
  std::int64_t autoConnectNotificationCounter_ = 0;
  std::uint64_t iterationCounter_ = 0;
  bool reconnectAfterWakeup_ = false;
  std::optional<Names> networksPriorSleep_;
  bool systemDisconnectDueToNetworkChangeToTrustedNetworks_ = false;
  // The session's count of the user's requests when the last system disconnect was seen.
  std::uint64_t requestsAtSystemDisconnect_ = 0;
};

}  // namespace quillet::network
