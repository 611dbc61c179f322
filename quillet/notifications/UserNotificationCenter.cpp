/*
 * Builds the connection and network notifications and sends each one through the XPC listener to
 * the main application. The main application first removes older notifications of the same
 * identifier and then shows the new one. A notification with buttons leaves an Alert record, which
 * is appended on the "Bellwick" operation queue. Later, either the user's answer or a time limit
 * waiting on the main queue takes every record of that identifier and runs the matching action
 * there. Nothing is sent when the settings disable notifications or when the remote configuration
 * sets "enabled" to false.
 */
#include "quillet/notifications/UserNotificationCenter.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "common/localization/Localization.h"
#include "common/localization/LocalizedFormat.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Fatal.h"
#include "quillet/notifications/ConditionalNotifications.h"
#include "quillet/notifications/NotificationDelay.h"

namespace quillet::notifications {
namespace {

// Table of the "Preferences" button title; every other text comes from the default table.
constexpr const char* kMainMenuTable = "MainMenu";
// The self-test's sample values.
constexpr const char* kTestLocation = "Czech Republic, Prague";
constexpr const char* kTestIpAddress = "192.0.2.44";
constexpr const char* kTestTrustedSsid = "Trusted-Test";
constexpr const char* kTestNontrustedSsid = "Nontrusted-Test";
constexpr const char* kTestXpcSsid = "SSID-Test";

std::string text(const std::string& key, const char* table = common::Localization::kDefaultTable) {
  return common::Localization::L(key, std::optional<std::string>(table));
}

// Localizes `key` from the default table and fills its single format argument, e.g. the SSID,
// location or address.
std::string formatted(const std::string& key, const std::string& argument) {
  return common::localizedFormat(text(key), {argument});
}

// Sets only the four common fields; callers add the subtitle and button titles to the returned
// copy afterwards.
common::SecureUserNotification make(const char* identifier, const std::string& title,
                                    const std::string& informativeText, bool hasActionButton) {
  common::SecureUserNotification notification;
  notification.identifier = identifier;
  notification.title = title;
  notification.informativeText = informativeText;
  notification.hasActionButton = hasActionButton;
  return notification;
}

// Gives nullopt both when the value is absent and when it holds something other than a dictionary,
// so a mistyped configuration entry counts as none.
std::optional<UserNotificationCenter::Dictionary> dictionaryIn(
    const std::optional<platform::PropertyValue>& value) {
  if (!value || value->asDictionary() == nullptr) return std::nullopt;
  return *value->asDictionary();
}

}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::create(Dependencies dependencies) {
  // A missing dependency is fatal instead of an error return, because later methods dereference
  // these three without checks: defaults in notificationsDisabled(), herrik in herrikConfig(),
  // xpcListener in every delivery.
  if (!dependencies.defaults || !dependencies.herrik || !dependencies.xpcListener) {
    platform::fatal("UserNotificationCenter needs its settings, Herrik and XPC listener");
  }
  // The constructor is private, so make_shared cannot reach it; the shared_ptr is built from new
  // instead.
  std::shared_ptr<UserNotificationCenter> center(
      new UserNotificationCenter(std::move(dependencies)));
  // Stays empty when there is no main bundle or no short-version entry; ConditionalNotifications
  // then uses its own default.
  std::optional<std::string> productVersion;
  if (const auto bundle = platform::Bundle::main()) {
    productVersion = bundle->infoString("CFBundleShortVersionString");
  }
  // Made only once the centre exists, because it receives the centre itself (held weakly there)
  // together with the centre's resolved main queue and that queue's clock; the empty runningAsRoot
  // and makeQueue select its defaults.
  center->conditionalNotifications_ =
      ConditionalNotifications::create({.center = center,
                                        .updater = center->dependencies_.updater,
                                        .xpcListener = center->dependencies_.xpcListener,
                                        .mainQueue = center->mainQueue_,
                                        .clock = center->mainQueue_->clock(),
                                        .logger = center->dependencies_.logger,
                                        .productVersion = productVersion,
                                        .runningAsRoot = nullptr,
                                        .makeQueue = nullptr});
  return center;
}

// mainQueue_ reads dependencies_, which is declared first and therefore already initialized; an
// empty mainQueue falls back to the main dispatch queue.
UserNotificationCenter::UserNotificationCenter(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      mainQueue_(dependencies_.mainQueue ? dependencies_.mainQueue
                                         : platform::DispatchQueue::main()),
      operationQueueAlert_(platform::OperationQueue::create("Bellwick")) {}

void UserNotificationCenter::evaluateConditionalNotifications(Trigger trigger) {
  conditionalNotifications_->evaluateConditionalNotifications(trigger);
}

// --- Accessors -----------------------------------------------------------------------

std::optional<UserNotificationCenter::Dictionary> UserNotificationCenter::defaultsStorage() const {
  return dependencies_.defaults->dictionaryForKey(kStorageKey);
}

void UserNotificationCenter::setDefaultsStorage(std::optional<Dictionary> storage) {
  // Refused, the stored value stays, and it is what defaultsStorage() answers.
  const auto error = storage ? dependencies_.defaults->setObject(std::move(*storage), kStorageKey)
                             : dependencies_.defaults->removeObjectForKey(kStorageKey);
  if (!error) return;
  // Uses the global logger when none was injected, the same rule testXpc follows.
  const auto logger = dependencies_.logger ? dependencies_.logger : platform::Logger::global();
  logger->error("Cannot store the notification storage: " + error->description);
}

// Reads the "UserNotifications" entry of the common section; a missing section, a missing entry or
// a non-dictionary value all give nullopt.
std::optional<UserNotificationCenter::Dictionary> UserNotificationCenter::herrikConfig() const {
  const auto common = dependencies_.herrik->commonSection();
  if (!common) return std::nullopt;
  const auto found = common->find("UserNotifications");
  if (found == common->end()) return std::nullopt;
  return dictionaryIn(found->second);
}

platform::Clock::WallTime UserNotificationCenter::installTime() const {
  return dependencies_.installTime;
}

// --- Catalogue -------------------------------------------------------------------------

void UserNotificationCenter::notifyConnectedVia(std::string location,
                                                std::optional<std::string> ipAddress) {
  // Plain notifications go through deliver() with no continuation, so no record is kept and no
  // answer can run anything for them.
  auto notification = make(kConnected, text("SystemNotificationConnected"),
                           formatted("SystemNotificationConnectedMsgLocation", location), false);
  // The subtitle is set only when an address is known, e.g. kTestIpAddress in the self-test.
  if (ipAddress) {
    notification.subtitle = formatted("SystemNotificationPublicIPAddress", *ipAddress);
  }
  deliver(std::move(notification), nullptr);
}

void UserNotificationCenter::notifyConnectedWaitingForIPAddress() {
  deliver(make(kWaitingForIPAddress, text("SystemNotificationConnected"),
               text("SystemNotificationWaitingForIPAddress"), false),
          nullptr);
}

void UserNotificationCenter::notifyIpShuffle() {
  deliver(make(kIpShuffle, text("SystemNotificationIPShuffle"),
               text("SystemNotificationRandomizingIpAddress"), false),
          nullptr);
}

void UserNotificationCenter::notifyIpShuffleKillSwitchActive() {
  deliver(make(kIpShuffleKillSwitchActive, text("SystemNotificationIPShuffleKillSwitchActive"),
               text("SystemNotificationBlockingInternetWhileIPShuffle"), false),
          nullptr);
}

void UserNotificationCenter::notifyReconnectingKillSwitchActive() {
  deliver(make(kConnectionLostKillSwitchActive, text("SystemNotificationKillSwitchActive"),
               text("SystemNotificationBlockingInternetWhileReconnecting"), false),
          nullptr);
}

void UserNotificationCenter::notifyDisconnected() {
  deliver(make(kDisconnected, text("SystemNotificationDisconnectedTitle"),
               text("SystemNotificationDisconnectedMsg"), false),
          nullptr);
}

void UserNotificationCenter::notifyEnableConnectionRulesWithEnableAction(Action enable) {
  // Checked here as well as in deliver(), so a disabled centre does not even localize and build
  // the notification; deliver() additionally honours the remote "enabled" flag.
  if (notificationsDisabled()) return;
  auto notification =
      make(kEnableConnectionRules, text("AutoconnectTitle"), text("AutoconnectDetail"), true);
  notification.actionButtonTitle = text("AutoConnect");
  // Limit kEnableConnectionRulesLimit, 30 s: once delivered, the close takes the record, removes
  // the notification and runs its dismiss action, which is empty here.
  deliverWithRecord(
      std::move(notification), std::move(enable), nullptr, nullptr, kEnableConnectionRulesLimit,
      [](UserNotificationCenter& self) { self.closeNotification(kEnableConnectionRules); });
}

void UserNotificationCenter::notifyDisconnectedKillSwitchActive(Action disable) {
  if (notificationsDisabled()) return;
  auto notification =
      make(kDisconnectedKillSwitchActive, text("SystemNotificationKillSwitchActive"),
           text("SystemNotificationInternetBlockedUntilVPNConnects"), true);
  notification.actionButtonTitle = text("DisableKillSwitch");
  // No limit and no close: the record stays until closeDisconnectedKillSwitchActive() runs or the
  // user answers.
  deliverWithRecord(std::move(notification), std::move(disable), nullptr, nullptr, std::nullopt,
                    nullptr);
}

void UserNotificationCenter::closeDisconnectedKillSwitchActive() {
  closeNotification(kDisconnectedKillSwitchActive);
}

void UserNotificationCenter::notifyTrustedNetworkWithSsid(std::string ssid, Action connect,
                                                          Action preferences) {
  if (notificationsDisabled()) return;
  auto notification = make(kTrustedNetwork, text("SystemNotificationDisconnectedTitle"),
                           formatted("SystemNotificationNetworkTrusted", ssid), true);
  notification.actionButtonTitle = text("TurnVpnOn");
  // The only title taken from the main menu table.
  notification.otherButtonTitle = text("Preferences", kMainMenuTable);
  deliverWithRecord(std::move(notification), std::move(connect), nullptr, std::move(preferences),
                    kNetworkLimit,
                    [](UserNotificationCenter& self) { self.closeTrustedNetwork(); });
}

void UserNotificationCenter::closeTrustedNetwork() { closeNotification(kTrustedNetwork); }

void UserNotificationCenter::notifyNontrustedNetworkWithSsid(std::string ssid, Action disconnect,
                                                             Action dismiss) {
  if (notificationsDisabled()) return;
  auto notification = make(kNontrustedNetwork, text("SystemNotificationSecuringConnection"),
                           formatted("SystemNotificationNetworkNonTrusted", ssid), true);
  notification.actionButtonTitle = text("TurnVpnOff");
  // The other button runs the same action as a dismissal. The copy must be taken before `dismiss`
  // is moved into the call.
  Action other = dismiss;
  deliverWithRecord(std::move(notification), std::move(disconnect), std::move(dismiss),
                    std::move(other), kNetworkLimit,
                    [](UserNotificationCenter& self) { self.closeNontrustedNetwork(); });
}

void UserNotificationCenter::closeNontrustedNetwork() { closeNotification(kNontrustedNetwork); }

void UserNotificationCenter::notifyNetworkChangedWithConnectAction(Action connect) {
  if (notificationsDisabled()) return;
  auto notification = make(kNetworkChanged, text("SystemNotificationNetworkChangedTitle"),
                           text("SystemNotificationNetworkChangedSubtitle"), true);
  notification.actionButtonTitle = text("TurnVpnOn");
  deliverWithRecord(std::move(notification), std::move(connect), nullptr, nullptr, kNetworkLimit,
                    [](UserNotificationCenter& self) { self.closeNetworkChanged(); });
}

void UserNotificationCenter::closeNetworkChanged() { closeNotification(kNetworkChanged); }

// --- Removal ---------------------------------------------------------------------------

void UserNotificationCenter::removeAllDeliveredNotifications() {
  // Only the notifications shown by the main application are cleared; alerts_ is left as it is.
  dependencies_.xpcListener->notifyBackgroundMode(
      [](HelperAppNotification& remote) { remote.removeAllDeliveredNotifications(); });
}

void UserNotificationCenter::removeVpnConnectionNotifications() {
  dependencies_.xpcListener->notifyBackgroundMode([](HelperAppNotification& remote) {
    // No identifier and terminate true, with an empty completion, since nothing follows this
    // removal.
    removeOldNotifications(remote, std::nullopt, true, [] {});
  });
}

void UserNotificationCenter::removeOldNotifications(HelperAppNotification& remote,
                                                    std::optional<std::string> identifier,
                                                    bool terminate, Action completion) {
  // The completion is wrapped so an empty Action is never called; it runs when the main
  // application replies.
  remote.removeOldNotificationsWithIdentifier(identifier, kIdentifierPrefix, terminate,
                                              [completion = std::move(completion)] {
                                                if (completion) completion();
                                              });
}

// --- Delivery --------------------------------------------------------------------------

bool UserNotificationCenter::notificationsDisabled() const {
  // An unset key counts as notifications enabled.
  return dependencies_.defaults->boolForKey(kNotificationsDisabledKey).value_or(false);
}

// Blocked either by the local setting or by a remote "enabled" holding the boolean false. A
// missing configuration, a missing key or a value of another type, e.g. the string "false", leaves
// delivery allowed.
bool UserNotificationCenter::deliveryBlocked() const {
  if (notificationsDisabled()) return true;
  const auto config = herrikConfig();
  if (!config) return false;
  const auto enabled = config->find("enabled");
  return enabled != config->end() &&
         enabled->second.type() == platform::PropertyValue::Type::Boolean &&
         enabled->second.asBool() == false;
}

void UserNotificationCenter::deliver(common::SecureUserNotification notification,
                                     std::function<void(HelperAppNotification& remote)> delivered) {
  if (deliveryBlocked()) return;
  // Copied out before the notification is moved into the block, because the removal request needs
  // the identifier as well.
  const std::optional<std::string> identifier = notification.identifier;
  dependencies_.xpcListener->notifyBackgroundMode(
      [identifier, notification = std::move(notification),
       delivered = std::move(delivered)](HelperAppNotification& remote) {
        // The reply comes after this block returned, so the proxy is kept for it.
        std::shared_ptr<HelperAppNotification> kept = remote.retained();
        // The new notification is delivered only in the removal's reply, so it follows the removal
        // of older ones; `delivered` then gets the kept proxy instead of the block's reference.
        removeOldNotifications(remote, identifier, false, [kept, notification, delivered] {
          kept->deliverNotification(notification);
          if (delivered) delivered(*kept);
        });
      });
}

void UserNotificationCenter::deliverWithRecord(common::SecureUserNotification notification,
                                               Action action, Action dismiss, Action other,
                                               std::optional<std::chrono::seconds> limit,
                                               std::function<void(UserNotificationCenter&)> close) {
  // The record and the close are set up only after the main application has delivered the
  // notification; a centre destroyed by then skips both.
  std::weak_ptr<UserNotificationCenter> weakSelf = weak_from_this();
  auto record = [weakSelf, notification, action = std::move(action), dismiss = std::move(dismiss),
                 other = std::move(other), limit,
                 close = std::move(close)](HelperAppNotification& remote) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->append(Alert{notification, remote.retained(), action, dismiss, other});
    // Both a limit and a close are needed; notifyDisconnectedKillSwitchActive passes neither, so
    // its record waits for an answer or an explicit close.
    if (limit && close) self->scheduleClose(*limit, close);
  };
  deliver(std::move(notification), std::move(record));
}

void UserNotificationCenter::deliverAlert(common::SecureUserNotification notification,
                                          std::optional<double> dismissAfterSeconds, Action action,
                                          Action dismiss, Action other, Action completion) {
  // A missing identifier is fatal because records and closes are matched by identifier.
  if (!notification.identifier) platform::fatal("Notification identifier not set");
  const std::string identifier = *notification.identifier;
  // Same rule as the nontrusted-network notification: with no other action, the other button runs
  // the dismiss action.
  if (!other) other = dismiss;
  std::weak_ptr<UserNotificationCenter> weakSelf = weak_from_this();
  auto delivered = [weakSelf, notification, identifier, dismissAfterSeconds,
                    action = std::move(action), dismiss = std::move(dismiss),
                    other = std::move(other),
                    completion = std::move(completion)](HelperAppNotification& remote) {
    // Only notifications with an action button leave a record; the others can still be closed by
    // the time limit, which then finds no actions to run.
    if (notification.hasActionButton) {
      if (auto self = weakSelf.lock()) {
        self->append(Alert{notification, remote.retained(), action, dismiss, other});
      }
    }
    if (dismissAfterSeconds) {
      if (auto self = weakSelf.lock()) {
        // The configured seconds are bounded first: a negative or NaN value closes at once, and a
        // huge one waits kLongest.
        self->scheduleClose(
            NotificationDelay::fromSeconds(*dismissAfterSeconds),
            [identifier](UserNotificationCenter& center) { center.closeNotification(identifier); });
      }
    }
    // Runs on the reply's thread, after the record and the close have been queued; a blocked
    // delivery never reaches it.
    if (completion) completion();
  };
  deliver(std::move(notification), std::move(delivered));
}

void UserNotificationCenter::append(Alert alert) {
  std::weak_ptr<UserNotificationCenter> weakSelf = weak_from_this();
  // Appended on "Bellwick" so it never interleaves with takeAlerts(); the weak capture drops the
  // record if the centre is gone.
  operationQueueAlert_->addOperation([weakSelf, alert = std::move(alert)]() mutable {
    if (auto self = weakSelf.lock()) self->alerts_.push_back(std::move(alert));
  });
}

void UserNotificationCenter::scheduleClose(platform::Clock::Duration delay,
                                           std::function<void(UserNotificationCenter&)> close) {
  std::weak_ptr<UserNotificationCenter> weakSelf = weak_from_this();
  // The time limit waits on the main queue and holds the centre weakly, so a pending close neither
  // keeps the centre alive nor runs after it is gone.
  mainQueue_->after(delay, [weakSelf, close = std::move(close)] {
    if (auto self = weakSelf.lock()) close(*self);
  });
}

void UserNotificationCenter::closeNotification(std::string identifier) {
  std::weak_ptr<UserNotificationCenter> weakSelf = weak_from_this();
  operationQueueAlert_->addOperation([weakSelf, identifier = std::move(identifier)] {
    auto self = weakSelf.lock();
    if (!self) return;
    // A closed notification's records leave with it, so a later notification of the
    // same identifier never reruns these dismiss actions.
    for (const Alert& alert : self->takeAlerts(identifier)) {
      // Each record is removed through the proxy it was delivered by, and then its dismiss action
      // runs; e.g. two records of kTrustedNetwork give two removals and two dismiss calls.
      if (const auto& remote = alert.remoteObject) {
        remote->removeDeliveredNotification(
            common::SecureUserNotification::withIdentifier(identifier));
      }
      if (alert.dismissCompletion) alert.dismissCompletion();
    }
  });
}

// --- Answers ---------------------------------------------------------------------------

void UserNotificationCenter::didActivateNotification(common::SecureUserNotification notification) {
  // A click on the contents is told apart from a button press by the activation type.
  answer(notification,
         notification.activationType == common::SecureUserNotification::kActivationContentsClicked
             ? Answer::contentsClicked
             : Answer::activated);
}

void UserNotificationCenter::didDismissNotification(common::SecureUserNotification notification) {
  answer(notification, Answer::dismissed);
}

void UserNotificationCenter::answer(const common::SecureUserNotification& notification,
                                    Answer how) {
  // The centre is held strongly until the operation runs, unlike the closes, so the answer still
  // finds the centre's records.
  auto self = shared_from_this();
  operationQueueAlert_->addOperation([self, identifier = notification.identifier, how] {
    if (!identifier) return;
    for (const Alert& alert : self->takeAlerts(*identifier)) {
      // A contents click runs the dismiss action, the action button runs the action, and a
      // dismissal runs the other-button action. Every record of the identifier is taken, so a
      // repeated answer finds none and runs nothing.
      const Action& action = how == Answer::contentsClicked ? alert.dismissCompletion
                             : how == Answer::activated     ? alert.actionButtonCompletion
                                                            : alert.otherButtonCompletion;
      if (action) action();
    }
  });
}

// Splits alerts_ in one pass and keeps the order of both groups; e.g. records A1, B, A2 with
// identifier A give taken A1, A2 and leave only B.
std::vector<UserNotificationCenter::Alert> UserNotificationCenter::takeAlerts(
    const std::string& identifier) {
  std::vector<Alert> taken;
  std::vector<Alert> kept;
  for (Alert& alert : alerts_) {
    (alert.notification.identifier == identifier ? taken : kept).push_back(std::move(alert));
  }
  alerts_ = std::move(kept);
  return taken;
}

std::vector<UserNotificationCenter::Alert> UserNotificationCenter::alerts() const {
  std::vector<Alert> copy;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // Captures by reference because this thread waits below until `finished` is set; the local mutex
  // and condition variable only hand the copy back. "Bellwick" is serial, so calling this from one
  // of its own operations would wait forever.
  operationQueueAlert_->addOperation([&] {
    std::lock_guard lock(mutex);
    copy = alerts_;
    finished = true;
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
  return copy;
}

void UserNotificationCenter::waitUntilIdle() const {
  operationQueueAlert_->waitUntilAllOperationsAreFinished();
}

// --- Self-test -------------------------------------------------------------------------

void UserNotificationCenter::testAllNotifications(Action completion) {
  // The self-test runs on a queue of its own, so its pauses block neither the caller nor the main
  // queue.
  auto queue = platform::DispatchQueue::create("testAllNotifications");
  auto self = shared_from_this();
  queue->async([self, queue, completion = std::move(completion)] {
    // dependencies_.sleep replaces the real kTestPause sleep of 7 s; the run makes ten pauses,
    // about 70 s with real sleeps.
    const auto pause = [&self] {
      if (self->dependencies_.sleep) {
        self->dependencies_.sleep(kTestPause);
      } else {
        std::this_thread::sleep_for(kTestPause);
      }
    };
    self->notifyConnectedWaitingForIPAddress();
    pause();
    self->notifyConnectedVia(kTestLocation, std::string(kTestIpAddress));
    pause();
    self->notifyIpShuffleKillSwitchActive();
    pause();
    self->notifyReconnectingKillSwitchActive();
    pause();
    self->notifyDisconnected();
    pause();
    self->notifyEnableConnectionRulesWithEnableAction([] {});
    pause();
    self->notifyDisconnectedKillSwitchActive([] {});
    pause();
    // Each close takes the record left by the previous step before the next notification goes out,
    // and runs that record's dismiss action if it has one.
    self->closeDisconnectedKillSwitchActive();
    self->notifyTrustedNetworkWithSsid(
        kTestTrustedSsid, [] {}, [] {});
    pause();
    self->closeTrustedNetwork();
    self->notifyNontrustedNetworkWithSsid(
        kTestNontrustedSsid, [] {}, [] {});
    pause();
    self->closeNontrustedNetwork();
    self->notifyNetworkChangedWithConnectAction([] {});
    pause();
    if (completion) completion();
  });
}

// completion runs when the user presses the action button, or on a dismissal, which runs the other
// action, here `preferences`. A click on the contents runs nothing, because the dismiss action is
// empty, and the 8 s close calls no completion either.
void UserNotificationCenter::testXpc(Action completion) {
  auto logger = dependencies_.logger ? dependencies_.logger : platform::Logger::global();
  notifyTrustedNetworkWithSsid(
      kTestXpcSsid,
      [logger, completion] {
        if (logger) {
          logger->info(
              "testXpc::notifyTrustedNetwork::connectAction",
              platform::SourceLocation::current(__builtin_FILE(), __builtin_LINE(), "testXpc"));
        }
        if (completion) completion();
      },
      [logger, completion] {
        if (logger) {
          logger->info(
              "testXpc::notifyTrustedNetwork::preferencesAction",
              platform::SourceLocation::current(__builtin_FILE(), __builtin_LINE(), "testXpc"));
        }
        if (completion) completion();
      });
}

}  // namespace quillet::notifications
