/*
 * Bridges the process's notifications to the session bus's desktop notification service through
 * sd-bus. connect opens two user-bus connections: calls_ carries Notify, CloseNotification and
 * owner lookups under callMutex_, and signals_ receives ActionInvoked and NotificationClosed.
 * signals_ is read only by the thread that setAnswers starts. show records which service id each
 * identifier got in two maps under mapMutex_. The signal handlers check the sender against the
 * name's current owner, take the identifier out of those maps and pass it to the answers. The
 * destructor wakes the stop pipe and joins the thread.
 */
#include "platform/usernotifications/DesktopNotificationBridge.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace platform::usernotifications {
namespace {

// The object path and interface of the service; the bus name is kServiceName in the header.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The service closed the notification because the user dismissed it.
constexpr std::uint32_t kClosedByUser = 2;

// The bus also filters on the name's owner; the handlers check it again themselves.
constexpr const char* kActionInvokedMatch =
    "type='signal',sender='org.freedesktop.Notifications',path='/org/freedesktop/Notifications',"
    "interface='org.freedesktop.Notifications',member='ActionInvoked'";
constexpr const char* kClosedMatch =
    "type='signal',sender='org.freedesktop.Notifications',path='/org/freedesktop/Notifications',"
    "interface='org.freedesktop.Notifications',member='NotificationClosed'";

// Reads the signal's id and action key ("us"); a message that fails to parse is dropped, and 0 is
// returned either way, so no error goes back to sd-bus.
int onActionInvokedSignal(sd_bus_message* message, void* userData, sd_bus_error*) {
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(message, "us", &id, &key) < 0) return 0;
  static_cast<DesktopNotificationBridge*>(userData)->onActionInvoked(
      sd_bus_message_get_sender(message), id, key);
  return 0;
}

// Reads the id and the close reason ("uu"); any reason is passed on, and onClosed decides what it
// means.
int onClosedSignal(sd_bus_message* message, void* userData, sd_bus_error*) {
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return 0;
  static_cast<DesktopNotificationBridge*>(userData)->onClosed(sd_bus_message_get_sender(message),
                                                              id, reason);
  return 0;
}

// The unique name that owns the service now; empty when nobody does.
std::string serviceOwner(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  std::string owner;
  // Asks the bus daemon for the owner of kServiceName; when the call fails, as it does with no
  // owner, the result stays empty.
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                         DesktopNotificationBridge::kServiceName) >= 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(reply, "s", &name) >= 0 && name != nullptr) owner = name;
  }
  sd_bus_message_unref(reply);
  return owner;
}

// [key, label, key, label, …] as the service expects its actions.
std::vector<std::string> actionsOf(const UserNotification& notification) {
  // The body click comes first, with an empty label. Example: with an action button that has no
  // title, other button "Later" and two additional actions, the list is
  // default,"",action-button,Show,other-button,Later,additional:0,t0,additional:1,t1. An
  // additional action's label is its title, else its identifier, else empty.
  std::vector<std::string> actions = {DesktopNotifications::kDefaultActionKey, ""};
  if (notification.hasActionButton) {
    actions.insert(actions.end(), {DesktopNotifications::kActionButtonKey,
                                   notification.actionButtonTitle.value_or("Show")});
  }
  if (notification.otherButtonTitle) {
    actions.insert(actions.end(),
                   {DesktopNotifications::kOtherButtonKey, *notification.otherButtonTitle});
  }
  if (notification.additionalActions) {
    for (std::size_t index = 0; index < notification.additionalActions->size(); ++index) {
      const auto& action = (*notification.additionalActions)[index];
      actions.push_back(DesktopNotifications::kAdditionalActionKeyPrefix + std::to_string(index));
      actions.push_back(action.title.value_or(action.identifier.value_or("")));
    }
  }
  return actions;
}

}  // namespace

// Flushes queued outgoing messages before closing, so a final CloseNotification is not lost when
// the bridge goes away.
void DesktopNotificationBridge::BusDeleter::operator()(sd_bus* bus) const {
  sd_bus_flush_close_unref(bus);
}

std::unique_ptr<DesktopNotificationBridge> DesktopNotificationBridge::connect(
    std::string applicationName) {
  // Every failure returns nullptr; the BusPointers made so far free their connections on return.
  // The service is looked up before the second connection is opened, so a session without the
  // service costs one connection only.
  sd_bus* rawCalls = nullptr;
  if (sd_bus_open_user(&rawCalls) < 0) return nullptr;
  BusPointer calls(rawCalls);
  if (serviceOwner(calls.get()).empty()) return nullptr;
  sd_bus* rawSignals = nullptr;
  if (sd_bus_open_user(&rawSignals) < 0) return nullptr;
  BusPointer signals(rawSignals);
  auto stop = WakeupPipe::create();
  if (!stop) return nullptr;
  // The thread is not started here; signals that arrive before setAnswers wait in the signals bus
  // until run processes them.
  std::unique_ptr<DesktopNotificationBridge> bridge(new DesktopNotificationBridge(
      std::move(applicationName), std::move(calls), std::move(signals), stop.take()));
  // Floating matches live as long as the bus; the bridge owns both.
  if (sd_bus_add_match(bridge->signals_.get(), nullptr, kActionInvokedMatch, &onActionInvokedSignal,
                       bridge.get()) < 0 ||
      sd_bus_add_match(bridge->signals_.get(), nullptr, kClosedMatch, &onClosedSignal,
                       bridge.get()) < 0) {
    return nullptr;
  }
  return bridge;
}

DesktopNotificationBridge::DesktopNotificationBridge(std::string applicationName, BusPointer calls,
                                                     BusPointer signals, WakeupPipe stop)
    : applicationName_(std::move(applicationName)),
      calls_(std::move(calls)),
      signals_(std::move(signals)),
      stop_(std::move(stop)) {}

// Waking the stop pipe makes run's poll return, so the join cannot block forever; when setAnswers
// never ran, there is no thread to join.
DesktopNotificationBridge::~DesktopNotificationBridge() {
  stop_.wake();
  if (thread_.joinable()) thread_.join();
}

// Only the first call takes effect. answers_ is written before the thread exists, which is why the
// thread reads it without a lock.
void DesktopNotificationBridge::setAnswers(Answers answers) {
  if (thread_.joinable()) return;
  answers_ = std::move(answers);
  thread_ = std::thread([this] { run(); });
}

void DesktopNotificationBridge::show(const UserNotification& notification) {
  // Notify's replaces id: 0 asks for a new notification, and an earlier id for this identifier
  // asks the service to update that one.
  std::uint32_t replaces = 0;
  if (notification.identifier) {
    std::lock_guard lock(mapMutex_);
    const auto found = idsByIdentifier_.find(*notification.identifier);
    if (found != idsByIdentifier_.end()) replaces = found->second;
  }

  std::uint32_t id = 0;
  {
    std::lock_guard lock(callMutex_);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    // Arguments in order: application name, replaces id, an empty icon, summary, body, then the
    // action array.
    bool built = sd_bus_message_new_method_call(calls_.get(), &call, kServiceName, kPath,
                                                kInterface, "Notify") >= 0 &&
                 sd_bus_message_append(call, "susss", applicationName_.c_str(), replaces, "",
                                       notification.title.value_or("").c_str(),
                                       notification.informativeText.value_or("").c_str()) >= 0 &&
                 sd_bus_message_open_container(call, 'a', "s") >= 0;
    if (built) {
      for (const auto& text : actionsOf(notification)) {
        // After one failed append the && skips the remaining appends, and built stays false, so
        // nothing is sent.
        built = built && sd_bus_message_append(call, "s", text.c_str()) >= 0;
      }
      // Empty hints, and an expiry of -1, which leaves the timeout to the service.
      built = built && sd_bus_message_close_container(call) >= 0 &&
              sd_bus_message_append(call, "a{sv}i", 0, -1) >= 0;
    }
    if (built && sd_bus_call(calls_.get(), call, 0, nullptr, &reply) >= 0) {
      if (sd_bus_message_read(reply, "u", &id) < 0) id = 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  }
  // id 0 means the call failed or could not be read; a notification without an identifier cannot
  // be closed or answered later, so neither is recorded.
  if (id == 0 || !notification.identifier) return;

  std::lock_guard lock(mapMutex_);
  const auto previous = idsByIdentifier_.find(*notification.identifier);
  // Drops the reverse entry of the id this identifier had before, so a late signal for the
  // replaced notification finds nothing. When the service hands back the same id, the next two
  // lines put it back.
  if (previous != idsByIdentifier_.end()) identifiersById_.erase(previous->second);
  idsByIdentifier_[*notification.identifier] = id;
  identifiersById_[id] = *notification.identifier;
}

// The mapping is forgotten before the call, so the NotificationClosed signal that follows finds no
// identifier and is not reported as a dismissal. mapMutex_ and callMutex_ are taken one after the
// other, never together. The call's result is not checked.
void DesktopNotificationBridge::close(const std::string& identifier) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mapMutex_);
    const auto found = idsByIdentifier_.find(identifier);
    if (found == idsByIdentifier_.end()) return;
    id = found->second;
    identifiersById_.erase(id);
    idsByIdentifier_.erase(found);
  }
  std::lock_guard lock(callMutex_);
  sd_bus_call_method(calls_.get(), kServiceName, kPath, kInterface, "CloseNotification", nullptr,
                     nullptr, "u", id);
}

// Asks the bus on every signal, so signals from a former owner of the name are dropped. It runs on
// the bridge thread but uses calls_, hence callMutex_.
bool DesktopNotificationBridge::fromServiceOwner(const char* sender) {
  if (sender == nullptr) return false;
  std::lock_guard lock(callMutex_);
  const auto owner = serviceOwner(calls_.get());
  return !owner.empty() && owner == sender;
}

// Erases both directions, so a second signal for the same id gets nullopt and is not passed on.
std::optional<std::string> DesktopNotificationBridge::takeIdentifier(std::uint32_t id) {
  std::lock_guard lock(mapMutex_);
  const auto found = identifiersById_.find(id);
  if (found == identifiersById_.end()) return std::nullopt;
  std::string identifier = std::move(found->second);
  identifiersById_.erase(found);
  idsByIdentifier_.erase(identifier);
  return identifier;
}

void DesktopNotificationBridge::onActionInvoked(const char* sender, std::uint32_t id,
                                                const std::string& key) {
  if (!fromServiceOwner(sender)) return;
  // Forgotten here, so the close that services send after an action is no dismissal.
  const auto identifier = takeIdentifier(id);
  if (identifier && answers_.actionInvoked) answers_.actionInvoked(*identifier, key);
}

// Only a close by the user counts as a dismissal; any other reason just forgets the identifier.
void DesktopNotificationBridge::onClosed(const char* sender, std::uint32_t id,
                                         std::uint32_t reason) {
  if (!fromServiceOwner(sender)) return;
  const auto identifier = takeIdentifier(id);
  if (identifier && reason == kClosedByUser && answers_.dismissed) {
    answers_.dismissed(*identifier);
  }
}

// Drains every queued message, because sd_bus_process returns a positive value while work may
// remain, and only then polls. The poll waits on the bus fd, for the events the bus asks for, and
// on the stop pipe, with no timeout.
void DesktopNotificationBridge::run() {
  for (;;) {
    int processed;
    do {
      processed = sd_bus_process(signals_.get(), nullptr);
    } while (processed > 0);
    // The bus is gone: nothing more will come.
    if (processed < 0) return;

    const int fd = sd_bus_get_fd(signals_.get());
    const int events = sd_bus_get_events(signals_.get());
    if (fd < 0 || events < 0) return;
    pollfd entries[2] = {{fd, static_cast<short>(events), 0}, {stop_.readFd(), POLLIN, 0}};
    // EINTR loops back to processing and polling again; any other poll error ends the thread.
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    // Any event on the stop pipe ends the loop, even while bus messages are still pending.
    if (entries[1].revents != 0) return;
  }
}

}  // namespace platform::usernotifications
