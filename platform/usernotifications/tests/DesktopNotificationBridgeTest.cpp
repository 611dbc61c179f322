/*
 * Tests the desktop bridge against a notification service faked on a private session bus. The fake
 * claims the service name, serves Notify and CloseNotification on a thread of its own, records
 * every call and answers with ids in call order. The test drives a UserNotificationCenter through
 * the bridge, then checks what the service was asked and which of its signals became delegate
 * calls. It also emits the same signals from a second connection, and only those of the name's
 * owner may reach the delegate.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/testing/PrivateBusDaemon.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/usernotifications/DesktopNotificationBridge.h"
#include "platform/usernotifications/UserNotificationCenter.h"

namespace platform::usernotifications {
namespace {

using Notification = platform::usernotifications::UserNotification;
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

sd_bus* openSessionBus() {
  sd_bus* bus = nullptr;
  // sd-bus reports failure as a negative result; it becomes null here, so callers test the pointer
  // only. The bus comes from DBUS_SESSION_BUS_ADDRESS, which the tests point at their private
  // daemon before connecting.
  return sd_bus_open_user(&bus) < 0 ? nullptr : bus;
}

// A notification service that records its calls, answers Notify with ids 1, 2, … and
// emits the signals the test asks for.
class FakeNotificationService {
 public:
  struct Shown {
    std::string application;
    std::uint32_t replaces;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };

  // If any setup step fails, no thread is started, so running() stays false and the test stops at
  // its assertion rather than waiting on a service that never answers.
  FakeNotificationService() : bus_(openSessionBus()) {
    if (bus_ == nullptr) return;
    if (sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kVtable, this) < 0 ||
        sd_bus_request_name(bus_, DesktopNotificationBridge::kServiceName, 0) < 0) {
      return;
    }
    // Started only once the object and the name are in place, so the bridge never finds the name
    // owned by a service that cannot answer yet.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeNotificationService() {
    // run() polls with a 10 ms timeout, so it sees the flag within one wait and join() returns
    // promptly.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool running() const { return thread_.joinable(); }

  void emitActionInvoked(std::uint32_t id, const char* key) {
    std::lock_guard lock(mutex_);
    // Emitted under mutex_ because run() uses the same bus on the service thread. The flush sends
    // the signal before returning, so signals leave in the order the test emits them.
    sd_bus_emit_signal(bus_, kPath, kInterface, "ActionInvoked", "us", id, key);
    sd_bus_flush(bus_);
  }
  void emitClosed(std::uint32_t id, std::uint32_t reason) {
    std::lock_guard lock(mutex_);
    sd_bus_emit_signal(bus_, kPath, kInterface, "NotificationClosed", "uu", id, reason);
    sd_bus_flush(bus_);
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  // Runs on the service thread inside sd_bus_process, which run() calls under mutex_, so shown_
  // and lastId_ change under the lock even though nothing is locked here.
  static int onNotify(sd_bus_message* message, void* userData, sd_bus_error*) {
    auto* self = static_cast<FakeNotificationService*>(userData);
    const char *application, *icon, *summary, *body;
    std::uint32_t replaces = 0;
    char** actions = nullptr;
    // Only the application, replaces id, icon, summary, body and actions are read; the hints and
    // timeout arguments are left unread.
    if (sd_bus_message_read(message, "susss", &application, &replaces, &icon, &summary, &body) <
            0 ||
        sd_bus_message_read_strv(message, &actions) < 0) {
      return -EINVAL;
    }
    Shown shown{application, replaces, summary, body, {}};
    // The strv is owned by the caller: each string and then the array are freed once copied.
    for (char** action = actions; action != nullptr && *action != nullptr; ++action) {
      shown.actions.emplace_back(*action);
      free(*action);
    }
    free(actions);
    self->shown_.push_back(std::move(shown));
    // Pre-incremented, so the first Notify gets 1. The test's ids 1 to 4 rely on this and on
    // Notify arriving in delivery order.
    return sd_bus_reply_method_return(message, "u", ++self->lastId_);
  }
  static int onClose(sd_bus_message* message, void* userData, sd_bus_error*) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(message, "u", &id) < 0) return -EINVAL;
    static_cast<FakeNotificationService*>(userData)->closed_.push_back(id);
    return sd_bus_reply_method_return(message, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  // The bus is not thread-safe: it is used only under mutex_, and waited on without it.
  void run() {
    // Drains every pending message under the lock, then polls without it, so emitActionInvoked and
    // emitClosed can take the bus between rounds.
    while (!stop_) {
      int fd;
      short events;
      {
        std::lock_guard lock(mutex_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        fd = sd_bus_get_fd(bus_);
        events = static_cast<short>(sd_bus_get_events(bus_));
      }
      pollfd entry{fd, events, 0};
      ::poll(&entry, 1, 10);
    }
  }

  sd_bus* bus_;
  std::mutex mutex_;
  std::vector<Shown> shown_;           // guarded by mutex_
  std::vector<std::uint32_t> closed_;  // guarded by mutex_
  std::uint32_t lastId_ = 0;           // guarded by mutex_
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Keeps its own lock because the centre calls the delegate on the answering thread, here the
// bridge's, while the test reads calls() on its own.
class RecordingDelegate : public UserNotificationCenterDelegate {
 public:
  void didActivateNotification(UserNotificationCenter&, const Notification& n) override {
    record("activate " + n.identifier.value_or("?") + " " + std::to_string(n.activationType));
  }
  void didDismissAlert(UserNotificationCenter&, const Notification& n) override {
    record("dismiss " + n.identifier.value_or("?"));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(DesktopNotificationBridgeTest, WithoutASessionBusOrServiceThereIsNoBridge) {
  testing::TemporaryDirectory folder;
  {
    // Points the bus address at a socket that does not exist, so there is no bus to connect to.
    // The later case has a bus but no service owning the name; connect yields null in both.
    testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus"));
    EXPECT_EQ(DesktopNotificationBridge::connect("app"), nullptr);
  }
  if (!testing::PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon here";
  const testing::PrivateBusDaemon daemon(folder / "bus");
  ASSERT_TRUE(daemon.ready());
  testing::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  EXPECT_EQ(DesktopNotificationBridge::connect("app"), nullptr);
}

TEST(DesktopNotificationBridgeTest, ShowsClosesAndTrustsOnlyTheServiceOwner) {
  if (!testing::PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon here";
  testing::TemporaryDirectory folder;
  const testing::PrivateBusDaemon daemon(folder / "bus");
  ASSERT_TRUE(daemon.ready());
  testing::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  FakeNotificationService service;
  ASSERT_TRUE(service.running());

  auto bridge = DesktopNotificationBridge::connect("Vyr");
  ASSERT_NE(bridge, nullptr);
  UserNotificationCenter center(Clock::system(), std::move(bridge));
  const auto delegate = std::make_shared<RecordingDelegate>();
  center.setDelegate(delegate);

  auto first = Notification::withIdentifier("a");
  first.title = "Connected";
  first.informativeText = "You are protected";
  first.hasActionButton = true;
  first.actionButtonTitle = "Open";
  first.otherButtonTitle = "Later";
  first.additionalActions = std::vector<Notification::Action>{{.identifier = "x", .title = "X"}};
  center.deliverNotification(first);
  // The second delivery of the same identifier must go out as a replacement of desktop id 1 rather
  // than as a new, independent notification.
  center.deliverNotification(first);  // replaces the one on the desktop
  center.deliverNotification(Notification::withIdentifier("b"));
  center.deliverNotification(Notification::withIdentifier("c"));

  const auto shown = service.shown();
  // Four Notify calls: a, a again, b and c get ids 1, 2, 3 and 4. So a is now 2, b is 3 and c is
  // 4, which the signals below use.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].application, "Vyr");
  EXPECT_EQ(shown[0].replaces, 0u);
  EXPECT_EQ(shown[0].summary, "Connected");
  EXPECT_EQ(shown[0].body, "You are protected");
  // Actions go as key and label pairs: the default with an empty label, the two buttons, then each
  // additional action keyed by its index.
  EXPECT_EQ(shown[0].actions,
            (std::vector<std::string>{"default", "", "action-button", "Open", "other-button",
                                      "Later", "additional:0", "X"}));
  EXPECT_EQ(shown[1].replaces, 1u);

  center.removeDeliveredNotification(Notification::withIdentifier("c"));
  // Removing c closes its desktop id 4, not the identifier string.
  EXPECT_EQ(service.closed(), (std::vector<std::uint32_t>{4}));

  // Another connection sends the service's signals: not believed.
  sd_bus* impostor = openSessionBus();
  ASSERT_NE(impostor, nullptr);
  // Had these been believed, they would add "activate a 1" and "dismiss b" ahead of the expected
  // calls.
  ASSERT_GE(sd_bus_emit_signal(impostor, kPath, kInterface, "ActionInvoked", "us", 2u, "default"),
            0);
  ASSERT_GE(sd_bus_emit_signal(impostor, kPath, kInterface, "NotificationClosed", "uu", 3u, 2u), 0);
  ASSERT_GE(sd_bus_flush(impostor), 0);
  sd_bus_flush_close_unref(impostor);

  // Id 2 is a's current desktop id; the action button becomes activation type 2.
  service.emitActionInvoked(2, "action-button");
  // The close that follows an action, and one of a notification taken off by the centre,
  // are no dismissals.
  service.emitClosed(2, 2);
  service.emitClosed(4, 2);
  service.emitClosed(3, 2);
  // Waiting for two calls and then comparing the whole list checks that no other signal added a
  // call before or between the expected ones.
  EXPECT_TRUE(testing::waitUntil([&] { return delegate->calls().size() >= 2; }));
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"activate a 2", "dismiss b"}));
}

}  // namespace
}  // namespace platform::usernotifications
