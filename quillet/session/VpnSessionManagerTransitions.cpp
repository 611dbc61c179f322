/*
 * Turns session-manager reports into menu-bar changes, user notifications, in-product messages,
 * status events for the main application and kill-switch prompts. Each public report only wraps
 * its work in an operation on the suspended serial queue_, which startQueue releases once. Each
 * operation reaches the reporting manager through ReportingSession and stops if it is gone.
 * Menu-bar, toaster and alert work hops to mainQueue_. Status events are built by the manager
 * through sessionEvent and handed to a delivery function, usually one from statusDelivery. State
 * reports carry a sequence number so that an operation overtaken by a later state is skipped.
 */
#include "quillet/session/VpnSessionManagerTransitions.h"

#include <map>
#include <utility>

#include "common/localization/Localization.h"
#include "quillet/contracts/HelperAppNotification.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/VpnSessionManager.h"

namespace quillet::session {
namespace {

using Dictionary = platform::PropertyValue::Dictionary;
using Trigger = UserNotificationCenter::Trigger;

// String table used for every localized text in this file.
constexpr const char* kTable = "Localizable";

// Connect reasons after which the connected notification waits for nothing: the user
// sees the state already, or a reconnect restores what was there.
bool isRestoringReason(std::int32_t reason) {
  // Overlaps only partly with isQuietDisconnectReason: 7 is listed here but not there, and 134
  // there but not here, so the two lists must be edited separately.
  return reason == 0 || reason == 2 || reason == 7 || reason == 132;
}

// Disconnects that are part of a reconnect, or that the user asked for, say nothing.
bool isQuietDisconnectReason(std::int32_t reason) {
  return reason == 0 || reason == 2 || reason == 132 || reason == 134;
}

constexpr std::int32_t kSleepReason = 2;
constexpr std::int32_t kIpChangeReason = 7;
constexpr std::int32_t kAlwaysNotifiedDisconnectReason = 4;
// Tested with a bitwise AND against a disconnect reason in runDisconnected. A reason with this bit
// set gets the plain disconnected notification even while the kill switch is active, instead of
// the one that offers to turn it off.
constexpr std::int32_t kUserRequestBit = VpnSessionManagerProtocol::kUserRequestBit;

// D["current"]["ip"] when it is text.
std::optional<std::string> currentAddress(const std::optional<Dictionary>& addresses) {
  // Yields nullopt when the lookup failed, when there is no "current" entry, when it has no "ip",
  // or when "ip" is not a string. connectedFollowUp then shows the location without an address.
  if (!addresses) return std::nullopt;
  const auto current = addresses->find("current");
  if (current == addresses->end()) return std::nullopt;
  const platform::PropertyValue* ip = current->second.find("ip");
  if (!ip || !ip->asString()) return std::nullopt;
  return *ip->asString();
}

// One row of the authorization table: the text sent as "lastErrorCode" and which
// "lastErrorParameters", if any, go with it.
struct AuthorizationErrorText {
  const char* code;
  enum class Parameters { none, connectionLimit, platforms } parameters;
};

// Results missing from this map, for example 1 or 6, yield the bare authorization error with no
// userInfo entries. Built once on first use and shared read-only afterwards.
const std::map<std::int32_t, AuthorizationErrorText>& authorizationErrorTexts() {
  using P = AuthorizationErrorText::Parameters;
  static const std::map<std::int32_t, AuthorizationErrorText> texts = {
      {2, {"connectionLimitReached", P::connectionLimit}},
      {3, {"dataLimitReached", P::none}},
      {4, {"vpnNameBanned", P::none}},
      {5, {"platformNotAllowed", P::platforms}},
      {7, {"authorizationFailed", P::none}},
      {8, {"locationNotAllowed", P::none}},
  };
  return texts;
}

// Keeps input order and duplicates. An identifier not in the table is skipped, and so is one whose
// localization lookup returns nothing. {"ios", "linux"} therefore gives at most one entry, the
// localized "iOS".
platform::PropertyValue::Array platformDisplayNames(const std::vector<std::string>& platforms) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"windows", "Windows"}, {"ios", "iOS"}, {"android", "Android"}};
  platform::PropertyValue::Array result;
  for (const std::string& platform : platforms) {
    const auto name = names.find(platform);
    if (name == names.end()) continue;
    if (auto localized = common::Localization::L_(name->second, std::string(kTable))) {
      result.emplace_back(std::move(*localized));
    }
  }
  return result;
}

}  // namespace

// Reports and their later steps wait on queues and for answers, and may run after the
// manager ended (the agent shutting down). The agent's own manager is shared, so each step
// holds it weakly, keeps it alive while it runs and ends once it is gone. A manager whose
// lifetime is not shared is taken to outlive that work, as its owner promises.
class VpnSessionManagerTransitions::ReportingSession {
 public:
  // dynamic_cast picks out the agent's own manager type. weak_from_this is expired when that
  // object is not owned by a shared_ptr, so shared_ stays false and lock() falls back to the raw
  // pointer.
  explicit ReportingSession(VpnSessionManagerProtocol& session) : session_(&session) {
    if (auto* shared = dynamic_cast<VpnSessionManager*>(&session)) {
      weak_ = shared->weak_from_this();
      shared_ = !weak_.expired();
    }
  }

  // The manager, kept alive while the answer is held; null once it is gone.
  std::shared_ptr<VpnSessionManagerProtocol> lock() const {
    // Aliasing nothing: the answer points at the manager without owning it.
    if (!shared_) return {std::shared_ptr<VpnSessionManagerProtocol>(), session_};
    // Converts the locked shared_ptr<VpnSessionManager> to the protocol type. It is empty once the
    // last owner has released the manager.
    return weak_.lock();
  }

 private:
  // Used only when shared_ is false; the caller must keep that manager alive for the report's
  // work.
  VpnSessionManagerProtocol* session_;
  std::weak_ptr<VpnSessionManager> weak_;
  // True only when the weak reference was live at construction. Only then can lock() return null.
  bool shared_ = false;
};

// The constructor is private so that every instance is owned by a shared_ptr before
// startQueryingKillSwitchState runs. weak_from_this is empty until that ownership exists, and the
// callbacks below would otherwise never start the queue.
std::shared_ptr<VpnSessionManagerTransitions> VpnSessionManagerTransitions::create(
    std::shared_ptr<VpnConnectionIpInfo> ipInfo, std::shared_ptr<YPMURL> ypmUrl,
    std::shared_ptr<KillSwitchProtocol> killSwitch,
    std::shared_ptr<MessagingTimeline> messagingTimeline, std::shared_ptr<XpcListener> xpcListener,
    std::shared_ptr<UserNotificationCenter> userNotificationCenter,
    std::shared_ptr<platform::Logger> logger, std::shared_ptr<ToasterWindowController> toaster,
    Alert::Maker makeAlert, std::shared_ptr<platform::DispatchQueue> mainQueue) {
  std::shared_ptr<VpnSessionManagerTransitions> transitions(new VpnSessionManagerTransitions(
      std::move(ipInfo), std::move(ypmUrl), std::move(killSwitch), std::move(messagingTimeline),
      std::move(xpcListener), std::move(userNotificationCenter), std::move(logger),
      std::move(toaster), std::move(makeAlert), std::move(mainQueue)));
  // Must follow construction. Until it does, nothing can resume queue_ and every report stays
  // queued.
  transitions->startQueryingKillSwitchState();
  return transitions;
}

// Stores the collaborators only; queue_ is created suspended, so reports queued before the kill
// switch answers wait.
VpnSessionManagerTransitions::VpnSessionManagerTransitions(
    std::shared_ptr<VpnConnectionIpInfo> ipInfo, std::shared_ptr<YPMURL> ypmUrl,
    std::shared_ptr<KillSwitchProtocol> killSwitch,
    std::shared_ptr<MessagingTimeline> messagingTimeline, std::shared_ptr<XpcListener> xpcListener,
    std::shared_ptr<UserNotificationCenter> userNotificationCenter,
    std::shared_ptr<platform::Logger> logger, std::shared_ptr<ToasterWindowController> toaster,
    Alert::Maker makeAlert, std::shared_ptr<platform::DispatchQueue> mainQueue)
    : ipInfo_(std::move(ipInfo)),
      ypmUrl_(std::move(ypmUrl)),
      killSwitch_(std::move(killSwitch)),
      messagingTimeline_(std::move(messagingTimeline)),
      xpcListener_(std::move(xpcListener)),
      userNotificationCenter_(std::move(userNotificationCenter)),
      logger_(std::move(logger)),
      toaster_(std::move(toaster)),
      makeAlert_(std::move(makeAlert)),
      mainQueue_(std::move(mainQueue)),
      queue_(platform::OperationQueue::create(kQueueName, /*suspended=*/true)) {}

void VpnSessionManagerTransitions::startQueryingKillSwitchState() {
  // Both callbacks hold the object weakly, so a transitions object destroyed during the wait
  // leaves them doing nothing.
  const std::weak_ptr<VpnSessionManagerTransitions> weakSelf = weak_from_this();
  // The mirror stores what the daemon answers before the completion runs; a failed
  // query keeps the previous flags and still starts the queue.
  killSwitch_->state([weakSelf](bool, bool, bool, const platform::OptionalError&) {
    if (const auto self = weakSelf.lock()) self->startQueue(true);
  });
  // Upper bound on the wait. Whichever of this timer and the reply arrives first starts the queue,
  // and the other only logs.
  mainQueue_->after(kKillSwitchStateWait, [weakSelf] {
    if (const auto self = weakSelf.lock()) self->startQueue(false);
  });
}

void VpnSessionManagerTransitions::startQueue(bool byKillSwitchReply) {
  // exchange makes the start one-time even when the reply and the timer race on different threads.
  // Only the first caller resumes the queue. A timer win logs kStateWaitExpired. A reply after a
  // timer win logs kStateArrivedLate. A timer after a reply win does nothing.
  if (!started_.exchange(true)) {
    queue_->resume();
    if (!byKillSwitchReply) logger_->error(kStateWaitExpired);
  } else if (byKillSwitchReply) {
    logger_->error(kStateArrivedLate);
  }
}

void VpnSessionManagerTransitions::enqueue(Operation operation) {
  // The operation is dropped if this object is gone by the time the queue reaches it.
  queue_->addOperation([weakSelf = weak_from_this(), operation = std::move(operation)] {
    if (const auto self = weakSelf.lock()) operation(*self);
  });
}

void VpnSessionManagerTransitions::enqueueState(StateOperation operation) {
  // Numbers states in report order. Suppose connecting (1) and connected (2) are reported while
  // the queue is still suspended. When operation 1 runs, the counter reads 2, so only connected is
  // delivered. Operations queued with plain enqueue, such as runConnectFailed, never read the
  // counter and always run.
  const std::uint64_t number = ++statesReported_;
  // The audience is captured on the reporting thread now, not when the operation later runs.
  enqueue([number, audience = xpcListener_->audience(),
           operation = std::move(operation)](VpnSessionManagerTransitions& self) {
    if (self.statesReported_.load() == number) operation(self, audience);
  });
}

std::shared_ptr<StatusBarController> VpnSessionManagerTransitions::statusBarController() const {
  // The controller is set from outside while operations read it on the queue and the main queue;
  // the mutex guards only this pointer, not calls on the controller.
  std::lock_guard lock(statusBarMutex_);
  return statusBarController_;
}

void VpnSessionManagerTransitions::setStatusBarController(
    std::shared_ptr<StatusBarController> controller) {
  std::lock_guard lock(statusBarMutex_);
  statusBarController_ = std::move(controller);
}

platform::Error VpnSessionManagerTransitions::authorizationError(
    HLCAuthorizationResult result, std::optional<std::int64_t> connectionLimit,
    const std::vector<std::string>& platforms) {
  // Results without a table entry keep only the domain error, with no "lastErrorCode".
  platform::Error error = HalcyraErrorDomain::make(HalcyraErrorDomain::kAuthorizationError);
  const auto& texts = authorizationErrorTexts();
  const auto text = texts.find(static_cast<std::int32_t>(result));
  if (text == texts.end()) return error;
  error.userInfo.emplace("lastErrorCode", text->second.code);
  using P = AuthorizationErrorText::Parameters;
  switch (text->second.parameters) {
    case P::none:
      break;
    case P::connectionLimit:
      error.userInfo.emplace("lastErrorParameters",
                             Dictionary{{"connectionLimit", connectionLimit.value_or(1)}});
      break;
    case P::platforms:
      error.userInfo.emplace("lastErrorParameters",
                             Dictionary{{"platform", platformDisplayNames(platforms)}});
      break;
  }
  return error;
}

std::string VpnSessionManagerTransitions::locationName(const HLCLocation* location) {
  // Both names are required. A location with a country but no city, or no details at all, or a
  // null pointer, gets the localized "Optimal". Country "France" with city "Paris" gives "France,
  // Paris".
  if (location && location->details && location->details->countryName &&
      location->details->cityName) {
    return *location->details->countryName + ", " + *location->details->cityName;
  }
  return common::Localization::L("Optimal", std::string(kTable));
}

// Reports: each only queues its operations.

void VpnSessionManagerTransitions::authorizationError(VpnSessionManagerProtocol& sessionManager,
                                                      HLCAuthorizationResult result,
                                                      std::shared_ptr<const HLCLocation> location) {
  // Authorization errors are not states, so they bypass the numbering and are never skipped.
  enqueue([session = ReportingSession(sessionManager), result, location](auto& self) {
    self.runAuthorizationError(session, result, location);
  });
}

void VpnSessionManagerTransitions::connectFailed(VpnSessionManagerProtocol& sessionManager,
                                                 std::int32_t, const platform::Error& error,
                                                 std::shared_ptr<const HLCLocation> location) {
  // The disconnect says nothing, so the failure itself reaches the user only as the
  // error the main application shows.
  enqueueState(
      [session = ReportingSession(sessionManager), location](auto& self, const Audience& audience) {
        self.runDisconnected(session, std::nullopt, location, audience);
      });
  // Queued right after the state operation, so on the queue the disconnected status precedes the
  // error event. The state operation may itself be skipped by a later state, while this one always
  // runs.
  enqueue([session = ReportingSession(sessionManager), error, location](auto& self) {
    self.runConnectFailed(session, error, location);
  });
}

void VpnSessionManagerTransitions::connecting(VpnSessionManagerProtocol& sessionManager,
                                              std::int32_t,
                                              std::shared_ptr<const HLCLocation> location) {
  enqueueState(
      [session = ReportingSession(sessionManager), location](auto& self, const Audience& audience) {
        self.runConnecting(session, location, audience);
      });
}

void VpnSessionManagerTransitions::reconnecting(VpnSessionManagerProtocol& sessionManager,
                                                std::int32_t reason,
                                                std::shared_ptr<const HLCLocation> location) {
  enqueueState([session = ReportingSession(sessionManager), reason, location](
                   auto& self, const Audience& audience) {
    self.runReconnecting(session, reason, location, audience);
  });
}

void VpnSessionManagerTransitions::connected(VpnSessionManagerProtocol& sessionManager,
                                             std::int32_t reason,
                                             std::shared_ptr<const HLCLocation> location,
                                             std::shared_ptr<const HLCLocationList> list) {
  enqueueState([session = ReportingSession(sessionManager), reason, location, list](
                   auto& self, const Audience& audience) {
    self.runConnected(session, reason, location, list, audience);
  });
}

void VpnSessionManagerTransitions::disconnecting(VpnSessionManagerProtocol&, std::int32_t) {
  // No session is captured because only menu-bar and conditional-notification work follows. The
  // report still takes a state number, so it supersedes earlier states and can be superseded in
  // turn.
  enqueueState([](auto& self, const Audience&) { self.runDisconnecting(); });
}

void VpnSessionManagerTransitions::disconnected(VpnSessionManagerProtocol& sessionManager,
                                                std::optional<std::int32_t> reason,
                                                std::shared_ptr<const HLCLocation> location) {
  enqueueState([session = ReportingSession(sessionManager), reason, location](
                   auto& self, const Audience& audience) {
    self.runDisconnected(session, reason, location, audience);
  });
}

void VpnSessionManagerTransitions::disconnectedKillSwitchDisabledWithVpnSessionManager(
    VpnSessionManagerProtocol& sessionManager) {
  enqueue([session = ReportingSession(sessionManager)](auto& self) {
    self.runKillSwitchDisabled(session);
  });
}

// Shared steps.

void VpnSessionManagerTransitions::tidyPrompts() {
  // Runs on the main queue, from runConnecting, runReconnecting and runConnected.
  userNotificationCenter_->closeNetworkChanged();
  // A null toaster, or one not yet instantiated, leaves nothing more to close.
  if (!toaster_ || !toaster_->instantiated()) return;
  const auto url = toaster_->url();
  // Only a toaster showing a page whose URL contains the marker is closed; other toaster pages
  // stay open.
  if (url && url->find(kObsoleteToasterMarker) != std::string::npos) toaster_->close();
}

void VpnSessionManagerTransitions::sessionEvent(
    VpnSessionManagerProtocol& sessionManager, platform::OptionalError error,
    const Location& location, const char* state,
    std::function<void(VpnSessionManagerTransitions& self, Dictionary event)> deliver) {
  // The manager builds the event from the error, location and state name. The delivery runs only
  // if this object still exists when the event arrives.
  sessionManager.globalStatusWithConnectionError(
      error, location, std::string(state),
      [weakSelf = weak_from_this(), deliver = std::move(deliver)](const Dictionary& event) {
        if (const auto self = weakSelf.lock()) deliver(*self, event);
      });
}

namespace {

// Delivers `event` as the VPN status to `audience`, after the transition callback when one
// is given.
std::function<void(VpnSessionManagerTransitions&, Dictionary)> statusDelivery(
    std::shared_ptr<XpcListener> xpcListener, XpcListener::Audience audience,
    void (HelperAppNotification::*transition)()) {
  // Captures the listener itself, not the transitions object, so delivery needs nothing else
  // alive.
  return [xpcListener = std::move(xpcListener), audience, transition](VpnSessionManagerTransitions&,
                                                                      Dictionary event) {
    xpcListener->notify(audience,
                        [transition, event = std::move(event)](HelperAppNotification& proxy) {
                          // Runs before the status change on each proxy, so the main application
                          // sees the transition first. A null member pointer skips it.
                          if (transition) (proxy.*transition)();
                          proxy.vpnGlobalStatusChanged(event);
                        });
  };
}

}  // namespace

// Operations.

void VpnSessionManagerTransitions::runConnecting(const ReportingSession& session,
                                                 const Location& location,
                                                 const Audience& audience) {
  const auto sessionManager = session.lock();
  if (!sessionManager) return;
  // The location name is computed here on queue_ and copied into the main-queue task, which holds
  // only a weak reference.
  mainQueue_->async([weakSelf = weak_from_this(), name = locationName(location.get())] {
    const auto self = weakSelf.lock();
    if (!self) return;
    if (const auto bar = self->statusBarController()) bar->transitionConnecting(name);
    self->tidyPrompts();
  });
  sessionEvent(*sessionManager, std::nullopt, location, "connecting",
               statusDelivery(xpcListener_, audience, nullptr));
}

void VpnSessionManagerTransitions::runReconnecting(const ReportingSession& session,
                                                   std::int32_t reason, const Location& location,
                                                   const Audience& audience) {
  const auto sessionManager = session.lock();
  if (!sessionManager) return;
  // Read once so that the menu bar and the notification choice below agree even if the kill switch
  // changes meanwhile.
  const bool killSwitchActive = killSwitch_->active();
  // Synchronous: queue_ waits until the menu bar shows reconnecting before notifications and the
  // status event go out.
  mainQueue_->sync([this, killSwitchActive] {
    if (const auto bar = statusBarController()) bar->transitionReconnecting(killSwitchActive);
    tidyPrompts();
  });

  // Choice of notification: kill switch active with reason 7 gives the IP-shuffle kill-switch
  // notice, and any other reason gives the reconnecting kill-switch notice. Kill switch off with
  // reason 7 gives a plain IP-shuffle notice. Kill switch off with reason 2, or with the main
  // application connected in foreground mode, gives no notification.
  if (killSwitchActive) {
    if (reason == kIpChangeReason) {
      userNotificationCenter_->notifyIpShuffleKillSwitchActive();
    } else {
      userNotificationCenter_->notifyReconnectingKillSwitchActive();
    }
  } else if (reason == kIpChangeReason) {
    userNotificationCenter_->notifyIpShuffle();
  } else if (reason != kSleepReason && !xpcListener_->mainAppInForegroundModeConnected()) {
    userNotificationCenter_->notifyDisconnected();
  }

  userNotificationCenter_->evaluateConditionalNotifications(Trigger::reconnecting);
  sessionEvent(*sessionManager, std::nullopt, location, "reconnecting",
               statusDelivery(xpcListener_, audience, nullptr));
}

void VpnSessionManagerTransitions::runConnected(const ReportingSession& session,
                                                std::int32_t reason, const Location& location,
                                                std::shared_ptr<const HLCLocationList> list,
                                                const Audience& audience) {
  const auto sessionManager = session.lock();
  if (!sessionManager) return;
  mainQueue_->sync([this] {
    if (const auto bar = statusBarController()) bar->transitionConnected(std::nullopt);
    tidyPrompts();
  });
  // A disconnect notice from an earlier kill-switch disconnect no longer applies once connected.
  userNotificationCenter_->closeDisconnectedKillSwitchActive();

  // Quiet: the connected notification with the address is left out.
  bool quiet = false;
  // With a restoring reason, quiet follows the foreground state alone, and pending connection
  // notifications are cleared either way. Otherwise a foreground main application also makes it
  // quiet. With neither, a waiting-for-address notification is shown, to be followed by the
  // address in connectedFollowUp.
  if (isRestoringReason(reason)) {
    quiet = xpcListener_->mainAppInForegroundModeConnected();
    userNotificationCenter_->removeVpnConnectionNotifications();
  } else if (xpcListener_->mainAppInForegroundModeConnected()) {
    quiet = true;
    userNotificationCenter_->removeVpnConnectionNotifications();
  } else {
    userNotificationCenter_->notifyConnectedWaitingForIPAddress();
  }

  sessionEvent(*sessionManager, std::nullopt, location, "connected",
               statusDelivery(xpcListener_, audience, &HelperAppNotification::transitionConnected));

  // Address lookup is asynchronous; the follow-up runs only if both this object and the manager
  // still exist when it answers.
  ipInfo_->dictionary([weakSelf = weak_from_this(), session, reason, location, list,
                       quiet](const std::optional<Dictionary>& addresses) {
    const auto self = weakSelf.lock();
    const auto manager = session.lock();
    if (self && manager) {
      self->connectedFollowUp(*manager, reason, location, list, quiet, addresses);
    }
  });

  userNotificationCenter_->evaluateConditionalNotifications(Trigger::connected);

  // A missing URL is ignored, and so is the error, so no message opens.
  ypmUrl_->connectedURL(
      [weakSelf = weak_from_this()](std::optional<YPMURL::Url> url, platform::OptionalError) {
        if (!url) return;
        if (const auto self = weakSelf.lock()) self->messagingTimeline_->openUrl(std::move(*url));
      });
}

void VpnSessionManagerTransitions::connectedFollowUp(
    VpnSessionManagerProtocol& sessionManager, std::int32_t reason, const Location& location,
    const std::shared_ptr<const HLCLocationList>& list, bool quiet,
    const std::optional<Dictionary>& addresses) {
  // The session may have dropped while the addresses were fetched; nothing is shown then.
  if (!sessionManager.connected().value()) return;

  Location shown = location;
  // Without a reported location, one is derived from the list. If that succeeds, a second
  // "connected" event goes out with the now-current audience and without the transition callback,
  // which the first event already carried.
  if (!location && list) {
    shown = ipInfo_->locationWithLocationList(*list);
    if (shown) {
      sessionEvent(sessionManager, std::nullopt, shown, "connected",
                   statusDelivery(xpcListener_, xpcListener_->audience(), nullptr));
    }
  }
  // Reason 0 and kSleepReason never get the address notification, even when not quiet. A restoring
  // reason such as 7 or 132 does get it when quiet is false.
  if (reason != 0 && reason != kSleepReason && !quiet) {
    userNotificationCenter_->notifyConnectedVia(locationName(shown.get()),
                                                currentAddress(addresses));
  }
}

void VpnSessionManagerTransitions::runDisconnecting() {
  // All work happens on the main queue; unlike the other states, no status event is sent for
  // disconnecting.
  mainQueue_->async([weakSelf = weak_from_this()] {
    const auto self = weakSelf.lock();
    if (!self) return;
    if (const auto bar = self->statusBarController()) bar->transitionDisconnecting();
    self->userNotificationCenter_->evaluateConditionalNotifications(Trigger::disconnecting);
  });
}

void VpnSessionManagerTransitions::runDisconnected(const ReportingSession& session,
                                                   std::optional<std::int32_t> reason,
                                                   const Location& location,
                                                   const Audience& audience) {
  const auto sessionManager = session.lock();
  if (!sessionManager) return;
  const bool killSwitchActive = killSwitch_->active();
  // No reason, or a reason from isQuietDisconnectReason, stays quiet. Reason 4 is always notified.
  // Any other reason is quiet only while the main application is connected in foreground mode. So
  // quiet is false only when reason holds a value, which the dereferences below rely on.
  bool quiet = true;
  if (reason && !isQuietDisconnectReason(*reason)) {
    quiet = *reason != kAlwaysNotifiedDisconnectReason &&
            xpcListener_->mainAppInForegroundModeConnected();
  }

  mainQueue_->async([weakSelf = weak_from_this(), session, killSwitchActive,
                     name = locationName(location.get())] {
    const auto self = weakSelf.lock();
    const auto manager = session.lock();
    // A connect that came meanwhile owns the menu bar now.
    if (!self || !manager || manager->connected().value()) return;
    if (const auto bar = self->statusBarController()) {
      bar->transitionDisconnected(name, killSwitchActive);
    }
  });

  sessionEvent(
      *sessionManager, std::nullopt, location, "disconnected",
      statusDelivery(xpcListener_, audience, &HelperAppNotification::transitionDisconnected));

  if (quiet) {
    userNotificationCenter_->removeVpnConnectionNotifications();
  } else if (killSwitchActive && (*reason & kUserRequestBit) == 0) {
    userNotificationCenter_->notifyDisconnectedKillSwitchActive(
        [weakSelf = weak_from_this(), session, reason, location] {
          if (const auto self = weakSelf.lock()) {
            self->confirmDisablingKillSwitch(session, reason, location);
          }
        });
  } else {
    userNotificationCenter_->notifyDisconnected();
  }

  userNotificationCenter_->evaluateConditionalNotifications(Trigger::disconnected);
}

void VpnSessionManagerTransitions::confirmDisablingKillSwitch(const ReportingSession& session,
                                                              std::optional<std::int32_t> reason,
                                                              const Location& location) {
  mainQueue_->async([weakSelf = weak_from_this(), session, reason, location] {
    // Copied out of self so the kill switch can still be used after the scope below releases self.
    std::shared_ptr<KillSwitchProtocol> killSwitch;
    {
      const auto self = weakSelf.lock();
      if (!self || !self->makeAlert_) return;
      // makeAlert_ was checked above, so it is callable here. The alert is destroyed at the end of
      // this scope, whichever button was pressed.
      const std::unique_ptr<Alert> alert = self->makeAlert_();
      alert->setAlertStyle(Alert::kCriticalStyle);
      alert->setMessageText(common::Localization::L("AreYouSure", std::string(kTable)));
      alert->setInformativeText(
          common::Localization::L("DisableKillSwitchAlertText", std::string(kTable)));
      alert->addButtonWithTitle(common::Localization::L("DisableKillSwitch", std::string(kTable)));
      alert->addButtonWithTitle(common::Localization::L("Cancel", std::string(kTable)));
      killSwitch = self->killSwitch_;
      // The modal loop may run long; the answer counts only if this object is still there.
      if (alert->runModal() != Alert::kFirstButtonReturn) return;
    }
    // Checked once more before the kill switch is changed; if the object is already gone, the
    // setting is left as it was.
    if (weakSelf.expired()) return;
    // On success the disconnect is shown again and the main application is told; on failure
    // nothing changes and nothing is reported.
    killSwitch->setWithEnabled(
        false, false, true,
        [weakSelf, session, reason, location](const platform::OptionalError& error) {
          if (error) return;
          const auto self = weakSelf.lock();
          if (!self) return;
          // The disconnect is shown again only while its session manager is there;
          // the main application hears of the setting regardless.
          self->enqueue([session, reason, location,
                         audience = self->xpcListener_->audience()](auto& transitions) {
            // Queued with plain enqueue, so it takes no state number, cannot overtake a newer
            // state, and is never skipped by one. It now reads the updated kill-switch state.
            transitions.runDisconnected(session, reason, location, audience);
          });
          // This notify is not given an audience and is sent whether or not runDisconnected later
          // finds its manager.
          self->xpcListener_->notify([](HelperAppNotification& proxy) {
            proxy.userSettingChanged(Dictionary{{kKillSwitchSettingKey, kKillSwitchOffSetting}});
          });
        });
  });
}

void VpnSessionManagerTransitions::runKillSwitchDisabled(const ReportingSession& session) {
  const auto sessionManager = session.lock();
  // Connection state is checked three times in this method: here, when the location arrives, and
  // on the main queue. A connect may have started at any of these steps, and it then owns the
  // display.
  if (!sessionManager || sessionManager->connected().value()) return;
  userNotificationCenter_->closeDisconnectedKillSwitchActive();
  sessionManager->currentLocation(
      [weakSelf = weak_from_this(), session](std::shared_ptr<const HLCLocation> location,
                                             std::shared_ptr<const HLCLocationList>) {
        const auto self = weakSelf.lock();
        const auto manager = session.lock();
        if (!self || !manager || manager->connected().value()) return;
        self->mainQueue_->async([weakSelf, session, name = locationName(location.get())] {
          const auto transitions = weakSelf.lock();
          const auto managerNow = session.lock();
          if (!transitions || !managerNow || managerNow->connected().value()) return;
          if (const auto bar = transitions->statusBarController()) {
            // false because the kill switch has just been turned off, regardless of what
            // killSwitch_->active() might still report.
            bar->transitionDisconnected(name, false);
          }
        });
        // Uses the current audience and bypasses the state numbering, since this is not a reported
        // state.
        const Audience audience = self->xpcListener_->audience();
        self->sessionEvent(*manager, std::nullopt, location, "disconnected",
                           statusDelivery(self->xpcListener_, audience, nullptr));
      });
}

void VpnSessionManagerTransitions::runConnectFailed(const ReportingSession& session,
                                                    const platform::Error& error,
                                                    const Location& location) {
  const auto sessionManager = session.lock();
  if (!sessionManager) return;
  // The event carries state "error" and goes through notifyError together with the error, not
  // through statusDelivery.
  sessionEvent(*sessionManager, error, location, "error",
               [error](VpnSessionManagerTransitions& self, Dictionary event) {
                 self.xpcListener_->notifyError(error, event);
               });
}

// With no limit and no platforms, result 2 sends a connection limit of 1, and result 5 sends an
// empty platform array.
void VpnSessionManagerTransitions::runAuthorizationError(const ReportingSession& session,
                                                         HLCAuthorizationResult result,
                                                         const Location& location) {
  // The controller's answer carries neither the account's connection limit nor its
  // platforms, so the defaults stand.
  runConnectFailed(session, authorizationError(result, std::nullopt, {}), location);
}

}  // namespace quillet::session
