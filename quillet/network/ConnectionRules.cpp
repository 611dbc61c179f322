/*
 * Implements the agent's VPN connection rules. Observers on five sources hand each change to a
 * private serial queue. There settleNetworks, systemDisconnectPulse or processChangeUnlessRepeated
 * record the change in trackedChanges_, and processChange runs the eight rules of applyRules in a
 * fixed order until one claims the pass. Rules that must wait for the network start a reachability
 * check and hop back to the queue before acting. They carry the session's count of user requests,
 * so a later request of the user cancels them. create queues startUp before observation starts, so
 * the records are seeded before any change is processed.
 */
#include "quillet/network/ConnectionRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/crypto/Digest.h"
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet::network {

namespace {

using platform::PropertyValue;
using Sender = TrackedChangesSender;

// Operation name under which the observers and the change processing log; each rule logs under its
// own method name instead.
constexpr std::string_view kEngine = "ConnectionRules";

// Places the separator only between parts: {"a","b","c"} with "," gives "a,b,c", one part comes
// back unchanged, and no parts give an empty string. Empty parts still get their separators.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) joined += separator;
    joined += parts[index];
  }
  return joined;
}

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Names in `names` but not in `removed`: {a, b, c} without {b} gives {a, c}. std::set_difference
// needs both ranges sorted by the same order, which two std::set<std::string> already are. An
// empty result means every name is in `removed`.
ConnectionRules::Names without(const ConnectionRules::Names& names,
                               const ConnectionRules::Names& removed) {
  ConnectionRules::Names left;
  std::set_difference(names.begin(), names.end(), removed.begin(), removed.end(),
                      std::inserter(left, left.end()));
  return left;
}

// Lets the constructor's initializer list check each collaborator in place: a null pointer ends
// the process through platform::fatal with the collaborator's name, and anything else passes
// through unchanged.
template <typename Service>
std::shared_ptr<Service> required(std::shared_ptr<Service> service, const char* name) {
  if (!service) platform::fatal(std::string("ConnectionRules needs its ") + name);
  return service;
}

}  // namespace

// Built with new because the constructor is private, which std::make_shared cannot reach. Queueing
// the start-up and registering observers happen here rather than in the constructor, since
// weak_from_this only works once a shared_ptr owns the object.
std::shared_ptr<ConnectionRules> ConnectionRules::create(Dependencies dependencies) {
  const bool firstRun = dependencies.firstRunAfterInstallationOrUpdated;
  std::shared_ptr<ConnectionRules> rules(new ConnectionRules(std::move(dependencies)));
  // Kept for the public getter; the queued start-up gets its own copy by capture.
  rules->firstRunAfterInstallationOrUpdated_ = firstRun;
  // The start-up is the queue's first operation: every change observed later is
  // processed after the records were seeded.
  rules->onQueue([firstRun](ConnectionRules& self) { self.startUp(firstRun); });
  rules->startObserving();
  return rules;
}

// Every collaborator passes through required except toaster, which may stay null, and mainQueue,
// clock and sleep, which fall back to the main queue, the system clock and a real thread sleep.
// queue_ is built from clock_, which works because members initialize in declaration order and
// clock_ is declared first.
ConnectionRules::ConnectionRules(Dependencies dependencies)
    : pemmitClient_(required(std::move(dependencies.pemmitClient), "pemmitClient")),
      defaults_(required(std::move(dependencies.defaults), "defaults")),
      ipInfo_(required(std::move(dependencies.ipInfo), "ipInfo")),
      logger_(required(std::move(dependencies.logger), "logger")),
      killSwitch_(required(std::move(dependencies.killSwitch), "killSwitch")),
      powerManagement_(required(std::move(dependencies.powerManagement), "powerManagement")),
      reachability_(required(std::move(dependencies.reachability), "reachability")),
      trustedNetworks_(required(std::move(dependencies.trustedNetworks), "trustedNetworks")),
      userNotificationCenter_(
          required(std::move(dependencies.userNotificationCenter), "userNotificationCenter")),
      vpnSessionManager_(required(std::move(dependencies.vpnSessionManager), "vpnSessionManager")),
      wifiTracker_(required(std::move(dependencies.wifiTracker), "wifiTracker")),
      xpcListener_(required(std::move(dependencies.xpcListener), "xpcListener")),
      toaster_(std::move(dependencies.toaster)),
      mainQueue_(dependencies.mainQueue ? std::move(dependencies.mainQueue)
                                        : platform::DispatchQueue::main()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : platform::Clock::system()),
      sleep_(dependencies.sleep
                 ? std::move(dependencies.sleep)
                 : Sleeper([](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); })),
      queue_(platform::DispatchQueue::create("ConnectionRules", clock_)) {}

// ---------------------------------------------------------------------------------------
// Settings

std::optional<bool> ConnectionRules::autoConnect() const {
  // No default: nullopt means the user never chose, which ruleOfferAutoConnect and migrateSettings
  // rely on.
  return defaults_->boolForKey(kAutoConnectKey);
}

// An absent value deletes the key, so autoConnect() reads nullopt again rather than false.
void ConnectionRules::setAutoConnect(std::optional<bool> value) {
  if (value) {
    defaults_->setObject(*value, kAutoConnectKey);
  } else {
    defaults_->removeObjectForKey(kAutoConnectKey);
  }
  // The main application gets the same three states: a default-constructed PropertyValue is sent
  // when the setting was cleared.
  const PropertyValue sent = value ? PropertyValue(*value) : PropertyValue();
  // Sent on every write, including one that stores the value already held.
  xpcListener_->notify([sent](HelperAppNotification& mainApp) {
    mainApp.userSettingChanged({{"AutoConnect", sent}});
  });
}

bool ConnectionRules::excludeTrusted() const {
  // A missing key reads as true, so trusted networks are excluded until the user turns that off.
  return defaults_->boolForKey(kExcludeTrustedKey).value_or(true);
}

void ConnectionRules::setExcludeTrusted(bool value) {
  defaults_->setObject(value, kExcludeTrustedKey);
}

std::optional<bool> ConnectionRules::notifyWifiChanged() const {
  return defaults_->boolForKey(kNotifyWifiChangedKey);
}

// Clearing returns to the default in which ruleNoAutoConnectWifiChanged makes its offer, since
// that rule stops only on an explicit false.
void ConnectionRules::setNotifyWifiChanged(std::optional<bool> value) {
  if (value) {
    defaults_->setObject(*value, kNotifyWifiChangedKey);
  } else {
    defaults_->removeObjectForKey(kNotifyWifiChangedKey);
  }
}

// The mutex guards only the weak pointer. Callers lock() the returned copy themselves, as
// offerConnect does before calling openPreferences.
std::weak_ptr<ConnectionRulesDelegate> ConnectionRules::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_;
}

void ConnectionRules::setDelegate(std::weak_ptr<ConnectionRulesDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

// ---------------------------------------------------------------------------------------
// Helpers

std::vector<std::string> ConnectionRules::obfuscate(const Names& names) {
  // One entry per name in the set's sorted order, so position i of the result always matches the
  // i-th name.
  std::vector<std::string> digests;
  digests.reserve(names.size());
  for (const std::string& name : names) {
    // A digest OpenSSL could not make leaves its place empty rather than show the name.
    const auto digest = platform::crypto::sha1(name);
    digests.push_back(digest ? platform::hexLower(*digest) : std::string());
  }
  return digests;
}

std::string ConnectionRules::obfuscatedList(const Names& names) {
  return join(obfuscate(names), ",");
}

// With kNetworkSettle at 3 s, work starting 1.2 s after the report has 1.8 s left, which truncates
// to 1 s. At 0.7 s left the result is 0 and settleNetworks does not wait. At or past 3 s the early
// return gives 0.
std::chrono::seconds ConnectionRules::settleWait(platform::Clock::Duration elapsed) {
  const auto left = std::chrono::duration_cast<platform::Clock::Duration>(kNetworkSettle) - elapsed;
  if (left <= platform::Clock::Duration::zero()) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(left);
}

std::string ConnectionRules::connectSkippedLine(bool triggeredConnect, bool connecting,
                                                bool connected, bool sleeping) {
  // One slot per reason in a fixed order; a reason that does not hold leaves an empty slot, which
  // join still separates.
  const std::vector<std::string> fields = {
      triggeredConnect ? "triggeredConnect" : "", connecting ? "connecting" : "",
      connected ? "connected" : "", sleeping ? "sleeping" : ""};
  return "Connect skipped by the connection rules - " + join(fields, ", ");
}

void ConnectionRules::log(std::string_view operation, std::string_view message,
                          platform::SourceLocation where) const {
  // File and line come from the default SourceLocation argument, so each line points at the log
  // call inside the rules.
  logger_->write(platform::LogLevel::Info, operation, where.file_name(), where.line(), message);
}

// Live values read straight from the sources, unlike trackedChanges_, which holds what the
// processed changes reported.
bool ConnectionRules::sleeping() const { return powerManagement_->sleeping().value(); }
bool ConnectionRules::sessionConnected() const { return vpnSessionManager_->connected().value(); }
bool ConnectionRules::sessionConnecting() const { return vpnSessionManager_->connecting().value(); }

// The weak capture means a queued block never keeps the engine alive; if the engine is gone when
// the block runs, the work is dropped.
void ConnectionRules::onQueue(std::function<void(ConnectionRules& self)> work) {
  queue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (const auto self = weak.lock()) work(*self);
  });
}

// ---------------------------------------------------------------------------------------
// Start-up and observation

void ConnectionRules::startUp(bool firstRun) {
  // Migration runs first on the queue, so every rule sees the migrated settings.
  migrateSettings();

  // Filled inside the main-queue block and read after it; sync guarantees the block has finished
  // before the records are set.
  struct Seed {
    bool sleeping = false;
    Names trusted;
    bool connected = false;
    Names networks;
  } seed;
  // Read where the sources are assigned; the records themselves stay on this queue.
  mainQueue_->sync([&] {
    seed.sleeping = sleeping();
    seed.trusted = trustedNetworks_->ssids().value();
    seed.connected = sessionConnected();
    // The tracker refreshes interfaces and SSIDs before the names are read, so a first-run seed
    // reflects the current networks.
    wifiTracker_->updatePrimaryInterfaces();
    wifiTracker_->updateSSIDs();
    if (firstRun) seed.networks = wifiTracker_->networkDisplayNames().value();
  });
  // Each record starts with equal new and old values. No rule then sees a transition from the seed
  // itself, and a later observed value equal to the seed counts as a repeat.
  trackedChanges_.set(Sender::powerManagement, {seed.sleeping, seed.sleeping});
  trackedChanges_.set(Sender::trustedNetworks, {seed.trusted, seed.trusted});
  trackedChanges_.set(Sender::vpnSessionManagerConnected, {seed.connected, seed.connected});
  // On an ordinary start the first report of the networks is a change; after an
  // installation or update it is not, so no offer greets a new user.
  trackedChanges_.set(Sender::wifiTracker, {seed.networks, seed.networks});
}

void ConnectionRules::migrateSettings() {
  // A legacy unsecured index of 2 turns auto-connect on, but only while no auto-connect choice is
  // stored. A missing legacy key reads as 0 here and changes nothing. setAutoConnect also tells
  // the main application.
  if (!autoConnect() && defaults_->integerForKey(kLegacyUnsecuredIndexKey).value_or(0) == 2) {
    setAutoConnect(true);
    defaults_->synchronize();
  }
  // Unlike the first check, this one needs the legacy key present. A stored index of 0 turns the
  // unsecured Wi-Fi offer off, while a missing key leaves notifyWifiChanged absent.
  const auto legacy = defaults_->objectForKey(kLegacyUnsecuredIndexKey);
  if (!notifyWifiChanged() && legacy && legacy->asInteger() == 0) {
    setNotifyWifiChanged(false);
    defaults_->synchronize();
  }
}

void ConnectionRules::startObserving() {
  // Every observer holds only this weak pointer, so the sources never keep the engine alive; once
  // it is gone, each callback returns at once.
  const std::weak_ptr<ConnectionRules> weak = weak_from_this();

  // Logs on the source's thread, then queues the change; the repeat check happens on the queue,
  // against the records.
  powerManagement_->sleeping().observe([weak](const bool& newValue, const bool& oldValue) {
    const auto self = weak.lock();
    if (!self) return;
    self->log(kEngine, std::string("Connection rules - power management changed: ") +
                           (newValue ? "sleeping" : "awake"));
    self->onQueue([newValue, oldValue](ConnectionRules& rules) {
      rules.processChangeUnlessRepeated(Sender::powerManagement, newValue, oldValue);
      // Clears the wake-up intent after a wake was handled, so ruleDidWakeup acts on one wake
      // only. This line runs even when the wake was dropped as a repeat.
      if (!newValue) rules.reconnectAfterWakeup_ = false;
    });
  });

  trustedNetworks_->ssids().observe([weak](const Names& newValue, const Names& oldValue) {
    const auto self = weak.lock();
    if (!self) return;
    // Trusted SSIDs reach the log only as digests.
    self->log(kEngine, "Connection rules - trusted network changed: " + obfuscatedList(newValue));
    self->onQueue([newValue, oldValue](ConnectionRules& rules) {
      rules.processChangeUnlessRepeated(Sender::trustedNetworks, newValue, oldValue);
    });
  });

  vpnSessionManager_->connected().observe([weak](const bool& newValue, const bool& oldValue) {
    const auto self = weak.lock();
    if (!self) return;
    self->log(kEngine, std::string("Connection rules - VPN connection changed: ") +
                           (newValue ? "connected" : "disconnected"));
    self->onQueue([newValue, oldValue](ConnectionRules& rules) {
      // The repeat check is done here rather than through processChangeUnlessRepeated, so the
      // trusted-network flag is cleared only for a real change.
      if (rules.trackedChanges_.repeats(Sender::vpnSessionManagerConnected, newValue, oldValue)) {
        return;
      }
      // A session that connects again ends the expectation of a self-caused disconnect, so the
      // next system disconnect is one to repair.
      if (newValue) rules.systemDisconnectDueToNetworkChangeToTrustedNetworks_ = false;
      rules.processChange(Sender::vpnSessionManagerConnected, {newValue, oldValue});
    });
  });

  vpnSessionManager_->systemDisconnect().observe([weak](const bool& newValue, const bool&) {
    const auto self = weak.lock();
    if (!self) return;
    self->log(kEngine, std::string("Connection rules - system disconnect changed: ") +
                           (newValue ? "true" : "false"));
    // Only the rising edge matters; the return to false queues nothing.
    if (!newValue) return;
    // Taken where the session saw the drop: a request of the user that reaches the
    // session before the pulse reaches the rules must still overtake the reconnect.
    const std::uint64_t requests = self->vpnSessionManager_->userRequestsAtSystemDisconnect();
    self->onQueue([requests](ConnectionRules& rules) { rules.systemDisconnectPulse(requests); });
  });

  wifiTracker_->networkDisplayNames().observe([weak](const Names& newValue, const Names& oldValue) {
    const auto self = weak.lock();
    if (!self) return;
    // The report time is taken before the hop to the queue, so time spent waiting in the queue
    // counts against the settle period.
    const auto reported = self->clock_->now();
    self->log(kEngine, "Connection rules - networks changed: '" + obfuscatedList(newValue) + "'");
    self->onQueue([newValue, oldValue, reported](ConnectionRules& rules) {
      rules.settleNetworks(newValue, oldValue, reported);
    });
  });
}

// ---------------------------------------------------------------------------------------
// Processing

void ConnectionRules::processChangeUnlessRepeated(Sender sender, ChangeRecords::Value newValue,
                                                  ChangeRecords::Value oldValue) {
  // A repeat matches what is already recorded. It is dropped without a pass, so the pass number
  // stays unchanged.
  if (trackedChanges_.repeats(sender, newValue, oldValue)) return;
  processChange(sender, {std::move(newValue), std::move(oldValue)});
}

void ConnectionRules::systemDisconnectPulse(std::uint64_t requests) {
  // Consumes the flag set by ruleSSIDsTrustedAndExcluded: only the first system disconnect after
  // such a trusted-network change is ignored.
  if (systemDisconnectDueToNetworkChangeToTrustedNetworks_) {
    systemDisconnectDueToNetworkChangeToTrustedNetworks_ = false;
    log(kEngine,
        "Connection rules - system disconnect was a result of networks change to truested "
        "networks, ignoring");
    return;
  }
  // Kept for ruleVpnConnectionChangeSystemDisconnect, which hands it to the delayed reconnect.
  requestsAtSystemDisconnect_ = requests;
  // Recorded as a true-after-false transition whatever the record held before.
  processChange(Sender::vpnSessionManagerSystemDisconnect, {true, false});
  // Every system disconnect must read as a fresh change.
  trackedChanges_.set(Sender::vpnSessionManagerSystemDisconnect, {false, false});
}

void ConnectionRules::settleNetworks(Names newNames, Names oldNames,
                                     platform::Clock::TimePoint reported) {
  if (trackedChanges_.repeats(Sender::wifiTracker, newNames, oldNames)) {
    log(kEngine,
        "Connection rules - networks change ignored as the value matched the current state: '" +
            obfuscatedList(newNames) + "'");
    return;
  }
  // Joining a network reports several steps in quick succession; only where the
  // machine stays is worth evaluating. Later changes queue up behind this wait.
  if (const auto wait = settleWait(clock_->now() - reported); wait.count() > 0) sleep_(wait);

  // Reads the tracker's live value after the wait; if the networks moved during the settle, this
  // report is dropped.
  const Names current = wifiTracker_->networkDisplayNames().value();
  if (current != newNames) {
    log(kEngine,
        "Connection rules - networks change ignored as the tracked networks have changed "
        "during a network stabilization period from '" +
            obfuscatedList(newNames) + "' to '" + obfuscatedList(current) + "'");
    return;
  }
  // A settled network change ends any expected trusted-network disconnect. Any open
  // network-changed notification is also closed before the rules may post a new one.
  systemDisconnectDueToNetworkChangeToTrustedNetworks_ = false;
  userNotificationCenter_->closeNetworkChanged();
  processChange(Sender::wifiTracker, {std::move(newNames), std::move(oldNames)});
  // ruleTriggeredConnect_ may have just been set by a rule of this pass. The refresh runs only
  // when no connect of the rules is running and the session is down, and its result is discarded.
  if (!ruleTriggeredConnect_ && !sessionConnected()) {
    ipInfo_->refresh([](const auto&) {});
  }
}

void ConnectionRules::processChange(Sender sender, Change change) {
  // Every processed change goes through here. The record is replaced, the rules run, then the
  // records roll forward, so the rules see this change as the newest. rollForward follows the pass
  // even when the engine is disabled.
  log(kEngine, "Connection rules - processing change for " + lowerCase(rawValue(sender)));
  trackedChanges_.set(sender, std::move(change));
  applyRules();
  trackedChanges_.rollForward();
}

void ConnectionRules::applyRules() {
  // Order decides precedence: a rule returning true ends the pass. A connected flip claimed by
  // ruleVpnConnectionChange keeps the sleep, trusted and auto-connect rules from seeing it.
  // ruleOfferAutoConnect comes first and always returns false, so it still runs on every pass.
  static constexpr std::array<Rule, 8> kRules = {
      &ConnectionRules::ruleOfferAutoConnect,
      &ConnectionRules::ruleVpnConnectionChangeSystemDisconnect,
      &ConnectionRules::ruleVpnConnectionChange,
      &ConnectionRules::ruleWillSleep,
      &ConnectionRules::ruleDidWakeup,
      &ConnectionRules::ruleSSIDsTrustedAndExcluded,
      &ConnectionRules::ruleAutoConnect,
      &ConnectionRules::ruleNoAutoConnectWifiChanged,
  };
  // A disabled engine returns before the pass number increments, so an offer waiting on the
  // current pass stays valid while disabled.
  if (disabled()) return;
  // Each pass gets a new number; asynchronous rules capture it to notice a later pass.
  const std::uint64_t pass = ++iterationCounter_;
  for (const Rule rule : kRules) {
    if ((this->*rule)(pass)) return;
  }
}

void ConnectionRules::connect(std::int32_t reason, Completion completion) {
  // The user-request count is taken now, on the caller's thread, before any hop to the queue.
  connect(reason, vpnSessionManager_->userRequests(), std::move(completion));
}

void ConnectionRules::connect(std::int32_t reason, std::uint64_t requests, Completion completion) {
  // Re-enters on the queue with the same count, so a call made elsewhere is checked against the
  // queue's own state.
  if (!queue_->isCurrent()) {
    onQueue([reason, requests, completion = std::move(completion)](ConnectionRules& self) mutable {
      self.connect(reason, requests, std::move(completion));
    });
    return;
  }
  const bool connecting = sessionConnecting();
  const bool connected = sessionConnected();
  const bool asleep = sleeping();
  // With ruleTriggeredConnect_ true and the machine awake, the connect is dropped and the log line
  // fills only the first slot; the completion is not called on this path.
  if (ruleTriggeredConnect_ || connecting || connected || asleep) {
    log("connect(reason:completion:)",
        connectSkippedLine(ruleTriggeredConnect_, connecting, connected, asleep));
    return;
  }
  // Set before the session is asked, so another connect queued behind this one is skipped until
  // the completion clears the flag on the queue.
  ruleTriggeredConnect_ = true;
  vpnSessionManager_->connectWithReason(
      reason, VpnSessionManagerProtocol::UserRequestsSeen{requests},
      [weak = weak_from_this(),
       completion = std::move(completion)](const platform::OptionalError& error) {
        const auto self = weak.lock();
        if (!self) return;
        // Runs on the rules' queue after the flag is cleared, and only while the engine still
        // exists; otherwise the completion is dropped with it.
        self->onQueue([completion, error](ConnectionRules& rules) {
          rules.ruleTriggeredConnect_ = false;
          if (completion) completion(error);
        });
      });
}

// ---------------------------------------------------------------------------------------
// Session rules

bool ConnectionRules::ruleOfferAutoConnect(std::uint64_t) {
  // Any stored choice, true or false, ends this rule; the offer is only for a user who never
  // decided.
  if (autoConnect()) return false;
  // Needs a disconnected-to-connected transition in the records; an unknown side (nullopt) matches
  // neither comparison.
  if (trackedChanges_.newFlag(Sender::vpnSessionManagerConnected) != true ||
      trackedChanges_.oldFlag(Sender::vpnSessionManagerConnected) != false) {
    return false;
  }
  // Only connects whose reason carries the user-request bit count.
  if ((vpnSessionManager_->connectReason() & VpnSessionManagerProtocol::kUserRequestBit) == 0) {
    return false;
  }
  // The first connect the user asked for after launch only arms the offer.
  if (autoConnectNotificationCounter_ == 0) {
    autoConnectNotificationCounter_ = 1;
    return false;
  }
  // Stores false before showing the offer, so autoConnect() has a value from now on and this rule
  // never offers twice. The enable action stores true.
  setAutoConnect(false);
  userNotificationCenter_->notifyEnableConnectionRulesWithEnableAction([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->setAutoConnect(true);
  });
  // Never claims the pass, so the later rules still see the connect transition.
  return false;
}

bool ConnectionRules::ruleVpnConnectionChangeSystemDisconnect(std::uint64_t) {
  // Needs the session disconnected, a system-disconnect pulse in the records, and known networks
  // to compare against later.
  if (trackedChanges_.newFlag(Sender::vpnSessionManagerConnected) != false) return false;
  if (trackedChanges_.newFlag(Sender::vpnSessionManagerSystemDisconnect) != true) return false;
  const auto networks = trackedChanges_.newNames(Sender::wifiTracker);
  if (!networks) return false;

  log("ruleVpnConnectionChangeSystemDisconnect",
      "VPN session terminated by the system, waiting for the network");
  // The delay runs on the main queue, then the check's answer hops back to the rules' queue. Both
  // steps carry the networks and the user-request count from the time of the drop.
  mainQueue_->after(kSystemDisconnectDelay, [weak = weak_from_this(), networks = *networks,
                                             requests = requestsAtSystemDisconnect_] {
    const auto self = weak.lock();
    if (!self) return;
    // Only the check's answer matters, not what it found.
    self->reachability_->checkWithTimeout(
        kSystemDisconnectCheckSeconds, true,
        [weak, networks, requests](bool, const platform::OptionalError&, std::uint32_t) {
          if (const auto rules = weak.lock()) {
            rules->onQueue([networks, requests](ConnectionRules& engine) {
              engine.reconnectAfterSystemDisconnect(networks, requests);
            });
          }
        });
  });
  // Claims the pass at once, before the reconnect is decided.
  return true;
}

void ConnectionRules::reconnectAfterSystemDisconnect(const Names& networksAtDisconnect,
                                                     std::uint64_t requests) {
  constexpr std::string_view kOperation = "ruleVpnConnectionChangeSystemDisconnect";
  // Gives up if the user asked anything since the drop was seen.
  if (userAskedSince(requests, kOperation, "Reconnect")) return;
  // Reconnects only if the machine is awake, the session idle, and the recorded networks equal
  // those at the drop; the records are compared, not the tracker's live value.
  if (!sleeping() && !sessionConnecting() && !sessionConnected() &&
      trackedChanges_.newNames(Sender::wifiTracker) == networksAtDisconnect) {
    log(kOperation, "VPN session terminated by the system, reconnecting");
    connect(kReasonSystemDisconnect, requests, {});
  } else {
    log(kOperation, "Reconnect conditions not valid any more, skipping reconnect");
  }
}

bool ConnectionRules::ruleVpnConnectionChange(std::uint64_t) {
  const auto newValue = trackedChanges_.newFlag(Sender::vpnSessionManagerConnected);
  const auto oldValue = trackedChanges_.oldFlag(Sender::vpnSessionManagerConnected);
  // Claims the pass whenever the records show the connected flag differing between old and new
  // with both known, e.g. old false, new true; the rules after it do not run then.
  return newValue && oldValue && *newValue != *oldValue;
}

// ---------------------------------------------------------------------------------------
// Sleep and wake rules

bool ConnectionRules::ruleWillSleep(std::uint64_t) {
  // Matches only the awake-to-asleep transition.
  if (trackedChanges_.oldFlag(Sender::powerManagement) != false ||
      trackedChanges_.newFlag(Sender::powerManagement) != true) {
    return false;
  }
  // Remembers for ruleDidWakeup whether the records show a connected session, and the networks. A
  // missing connected record counts as not connected.
  reconnectAfterWakeup_ =
      trackedChanges_.newFlag(Sender::vpnSessionManagerConnected).value_or(false);
  networksPriorSleep_ = trackedChanges_.newNames(Sender::wifiTracker);
  if (reconnectAfterWakeup_) {
    log("ruleWillSleep", "About to sleep, disconnecting");
    vpnSessionManager_->disconnectWithReason(kDisconnectBeforeSleep,
                                             [](const platform::OptionalError&) {});
  }
  // Claims every sleep transition, connected or not, so no later rule acts as the machine goes to
  // sleep.
  return true;
}

bool ConnectionRules::ruleDidWakeup(std::uint64_t) {
  // Nothing to do unless ruleWillSleep saw a connected session.
  if (!reconnectAfterWakeup_) return false;
  if (trackedChanges_.oldFlag(Sender::powerManagement) != true ||
      trackedChanges_.newFlag(Sender::powerManagement) != false) {
    return false;
  }
  // Claims the wake without reconnecting when the session is already up or no networks were known
  // before sleep.
  if (sessionConnected() || !networksPriorSleep_) return true;

  log("ruleDidWakeup", "Waiting for the network connectivity after wakeup");
  // Whatever the check finds, the reconnect is decided by the networks alone.
  reachability_->checkWithTimeout(kNetworkCheckSeconds, true,
                                  [weak = weak_from_this(), networks = *networksPriorSleep_,
                                   requests = vpnSessionManager_->userRequests()](
                                      bool, const platform::OptionalError&, std::uint32_t) {
                                    if (const auto self = weak.lock()) {
                                      self->onQueue([networks, requests](ConnectionRules& rules) {
                                        rules.reconnectAfterWakeup(networks, requests);
                                      });
                                    }
                                  });
  return true;
}

bool ConnectionRules::userAskedSince(std::uint64_t requests, std::string_view operation,
                                     std::string_view cancelled) const {
  // Any difference in the count, not only an increase, counts as a request of the user.
  if (vpnSessionManager_->userRequests() == requests) return false;
  log(operation, std::string(cancelled) + " cancelled by a later request of the user");
  return true;
}

void ConnectionRules::reconnectAfterWakeup(const Names& networksPriorSleep,
                                           std::uint64_t requests) {
  if (userAskedSince(requests, "ruleDidWakeup", "Reconnect")) return;
  // Unlike the system-disconnect path, this compares with the tracker's live names. Asleep on
  // {home} and woken on {home} reconnects; woken on {office} skips.
  const Names current = wifiTracker_->networkDisplayNames().value();
  if (current == networksPriorSleep) {
    log("ruleDidWakeup", "Reconnecting due to wakeup");
    connect(kReasonAfterWake, requests, {});
  } else {
    log("ruleDidWakeup", "Woken on " + obfuscatedList(current) + " networks, got to sleep on " +
                             obfuscatedList(networksPriorSleep) + ", skipping reconnect ");
  }
}

// ---------------------------------------------------------------------------------------
// Trusted-network and auto-connect rules

bool ConnectionRules::ruleSSIDsTrustedAndExcluded(std::uint64_t) {
  constexpr std::string_view kOperation = "ruleSSIDsTrustedAndExcluded";
  // Acts only while trusted networks are excluded and the machine is awake.
  if (!excludeTrusted() || sleeping()) return false;
  const auto networks = trackedChanges_.newNames(Sender::wifiTracker);
  // Needs a non-empty current set, a known previous set and every current network trusted: {home}
  // with trusted {home, office} matches, {home, cafe} does not.
  if (!networks || networks->empty()) return false;
  const auto previous = trackedChanges_.oldNames(Sender::wifiTracker);
  if (!previous) return false;
  const auto trusted = trackedChanges_.newNames(Sender::trustedNetworks);
  if (!trusted || !without(*networks, *trusted).empty()) return false;

  // Without an explicit true the rule still claims the pass, which keeps ruleAutoConnect and the
  // unsecured Wi-Fi offer from acting on trusted networks.
  if (autoConnect() != true) {
    log(kOperation,
        "All Wi-Fi interfaces connected to trusted SSIDs, auto-connect disabled, skipping other "
        "connection rules");
    return true;
  }
  // The disconnect that follows is ours, not one to repair.
  if (*networks != *previous) systemDisconnectDueToNetworkChangeToTrustedNetworks_ = true;

  const std::weak_ptr<ConnectionRules> weak = weak_from_this();
  // Turned off only when both enabled and active; on success the session is asked to report its
  // state anew.
  if (killSwitch_->enabled() && killSwitch_->active()) {
    log(kOperation, "Connected to trusted network, disabling Kill Switch");
    killSwitch_->setWithActive(false, [weak](const platform::OptionalError& error) {
      if (error) return;
      // Traffic flows again: the session state is worth reporting anew.
      if (const auto self = weak.lock()) self->vpnSessionManager_->vpnStateChanged(std::nullopt);
    });
  }
  // When connected or connecting, the offer waits for the disconnect to finish, whatever its
  // result; otherwise it is made at once.
  if (sessionConnected() || sessionConnecting()) {
    log(kOperation, "All Wi-Fi interfaces connected to trusted SSIDs, disconnecting");
    vpnSessionManager_->disconnectWithReason(
        kDisconnectOnTrustedNetworks,
        [weak, networks = *networks, previous = *previous](const platform::OptionalError&) {
          if (const auto self = weak.lock()) self->offerConnect(networks, previous);
        });
  } else {
    offerConnect(*networks, *previous);
  }
  return true;
}

void ConnectionRules::offerConnect(const Names& newNames, const Names& oldNames) {
  // No offer when the networks did not change, e.g. a pass started by an edit of the trusted list.
  if (newNames == oldNames) return;
  log("offerConnect()",
      "Wi-Fi interfaces connectivity changed, all are connected to trusted SSIDs, notifying "
      "user");
  const std::weak_ptr<ConnectionRules> weak = weak_from_this();
  // Names the first network in sorted order; the rule already ensured the set is not empty. The
  // connect action goes through the public connect and its skip checks, and the other action opens
  // preferences through the delegate if one is set.
  userNotificationCenter_->notifyTrustedNetworkWithSsid(
      *newNames.begin(),
      [weak] {
        if (const auto self = weak.lock()) self->connect(kReasonTrustedNetworkAction, {});
      },
      [weak] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto delegate = self->delegate().lock()) delegate->openPreferences();
      });
}

bool ConnectionRules::ruleAutoConnect(std::uint64_t) {
  constexpr std::string_view kOperation = "ruleAutoConnect";
  // Needs auto-connect explicitly on, the session down and the machine awake.
  if (autoConnect() != true || sessionConnected() || sleeping()) return false;

  const std::weak_ptr<ConnectionRules> weak = weak_from_this();
  const auto trusted = trackedChanges_.newNames(Sender::trustedNetworks);
  const auto previouslyTrusted = trackedChanges_.oldNames(Sender::trustedNetworks);
  // A trusted list that shrank must have lost at least one name, so without() is non-empty and
  // begin() is valid: {home, cafe} to {home} names cafe. A same-size swap does not take this path.
  if (trusted && previouslyTrusted && previouslyTrusted->size() > trusted->size()) {
    const std::string ssid = *without(*previouslyTrusted, *trusted).begin();
    const std::string removed = "Connection rules - autoConnect is on, Wi-Fi SSID " + ssid +
                                " removed from the trusted list";
    log(kOperation, removed);
    // The first action does nothing; the second logs and connects with the auto-connect reason.
    // The pass is claimed without a network check.
    userNotificationCenter_->notifyNontrustedNetworkWithSsid(
        ssid, [] {},
        [weak, removed] {
          const auto self = weak.lock();
          if (!self) return;
          self->log("ruleAutoConnect", removed + ", connecting");
          self->connect(kReasonAutoConnect, {});
        });
    return true;
  }

  log(kOperation, "Connection rules - autoConnect is on, waiting for the reachability");
  // The request count is taken as the check starts, so any request of the user during the check,
  // up to kNetworkCheckSeconds, cancels the connect.
  reachability_->checkWithTimeout(kNetworkCheckSeconds, true,
                                  [weak, requests = vpnSessionManager_->userRequests()](
                                      bool, const platform::OptionalError& error, std::uint32_t) {
                                    if (const auto self = weak.lock()) {
                                      self->onQueue([error, requests](ConnectionRules& rules) {
                                        rules.autoConnectStep(error, requests);
                                      });
                                    }
                                  });
  return true;
}

void ConnectionRules::autoConnectStep(const platform::OptionalError& error,
                                      std::uint64_t requests) {
  constexpr std::string_view kOperation = "ruleAutoConnect";
  if (userAskedSince(requests, kOperation, "Auto-connect")) return;
  const Names networks = wifiTracker_->networkDisplayNames().value();
  // An empty network list stops the connect only when the check failed; with no error the connect
  // goes ahead. With networks present, the check's result is ignored and only the trusted test can
  // stop it.
  if (networks.empty()) {
    if (error) {
      log(kOperation,
          "Connection rules - autoConnect is on, network not reachable, networks list is empty, "
          "skipping connect");
      return;
    }
  } else if (excludeTrusted()) {
    const auto trusted = trackedChanges_.newNames(Sender::trustedNetworks);
    // Compares the live networks with the recorded trusted list; without a trusted record the
    // connect is never skipped here.
    if (trusted && without(networks, *trusted).empty()) {
      log(kOperation,
          "Connection rules - autoConnect is on, connected networks are trusted, skipping "
          "connect");
      return;
    }
  }
  log(kOperation, "AutoConnect is on, connecting to VPN");
  connect(kReasonAutoConnect, requests, {});
}

// ---------------------------------------------------------------------------------------
// Unsecured Wi-Fi rule

bool ConnectionRules::ruleNoAutoConnectWifiChanged(std::uint64_t pass) {
  // An absent notifyWifiChanged counts as yes; an absent autoConnect counts as off.
  if (autoConnect() == true || notifyWifiChanged() == false) return false;
  if (sessionConnected() || sleeping()) return false;
  const auto networks = trackedChanges_.newNames(Sender::wifiTracker);
  if (!networks || networks->empty()) return false;
  // Needs a non-empty set that differs from the old one; an unknown old set counts as different.
  if (trackedChanges_.oldNames(Sender::wifiTracker) == networks) return false;
  // No offer interrupts someone working or playing in full screen.
  if (fullScreenApplication()) return false;

  reachability_->checkWithTimeout(
      kNetworkCheckSeconds, true,
      [weak = weak_from_this(), pass](bool captivePortal, const platform::OptionalError& error,
                                      std::uint32_t) {
        using platform::urlsession::URLSessionClient;
        // Computed on the check's thread before the hop. Offline means a captive portal or the URL
        // error domain's not-connected code; any other error still lets the offer through.
        const bool offline =
            captivePortal || (error && error->domain == URLSessionClient::kUrlErrorDomain &&
                              error->code == URLSessionClient::kNotConnectedToInternet);
        const auto self = weak.lock();
        if (!self) return;
        self->onQueue([offline, pass](ConnectionRules& rules) {
          if (offline) {
            rules.log("ruleNoAutoConnectWifiChanged",
                      "Not connected to internet, skipping unsecured Wi-Fi notification");
          } else {
            rules.offerNetworkChanged(pass);
          }
        });
      });
  // Claims the pass before the check answers.
  return true;
}

std::optional<std::string> ConnectionRules::fullScreenApplication() const {
  // Without a toaster, no application ever counts as full screen.
  if (!toaster_) return std::nullopt;
  std::optional<std::string> application;
  // Asked synchronously on the main queue; the rules' queue blocks until the answer arrives.
  mainQueue_->sync([&] { application = toaster_->detectFullScreenMode(); });
  return application;
}

void ConnectionRules::offerNetworkChanged(std::uint64_t pass) {
  // A change evaluated since the check started makes this offer stale.
  if (iterationCounter_ != pass) return;
  // The connect action uses the public connect, so its skip checks still apply when the user
  // accepts.
  userNotificationCenter_->notifyNetworkChangedWithConnectAction([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->connect(kReasonNetworkChangedAction, {});
  });
  // The event is sent only when the offer is actually shown.
  pemmitClient_->offlineUnsecuredToasterEvent();
}

}  // namespace quillet::network
