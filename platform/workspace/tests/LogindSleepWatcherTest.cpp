/*
 * Tests LogindSleepWatcher. Announcements reach the notification centre only when the queue is
 * drained. Without a reachable system bus, start() answers null. On a private dbus-daemon standing
 * in as the system bus, a PrepareForSleep signal from a connection that does not own
 * org.freedesktop.login1 is ignored, while the owner's signals become will-sleep and did-wake
 * notifications.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/PrivateBusDaemon.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/workspace/LogindSleepWatcher.h"

namespace platform {
namespace {

class NotificationLog {
 public:
  // Observes the empty name, which here collects every notification posted. names is declared
  // before registration_, so it is built before the observer can push into it and outlives the
  // observer when destroyed.
  explicit NotificationLog(NotificationCenter& center)
      : registration_(center.addObserver(
            "", [this](const Notification& note) { names.push_back(note.name); })) {}
  std::vector<std::string> names;

 private:
  NotificationCenter::Registration registration_;
};

TEST(LogindSleepWatcherTest, AnnouncementsArePostedOnTheQueue) {
  NotificationCenter center;
  NotificationLog log(center);
  const auto queue = DispatchQueue::createDriven("main");
  // true announces will-sleep and false did-wake. Neither is posted until the queue is drained,
  // which the empty check below proves.
  LogindSleepWatcher::announce(center, *queue, true);
  LogindSleepWatcher::announce(center, *queue, false);
  EXPECT_TRUE(log.names.empty());
  queue->drain();
  EXPECT_EQ(log.names,
            (std::vector<std::string>{NotificationCenter::kWorkspaceWillSleepNotification,
                                      NotificationCenter::kWorkspaceDidWakeNotification}));
}

TEST(LogindSleepWatcherTest, WithoutASystemBusNothingStarts) {
  testing::TemporaryDirectory folder;
  // Points the system bus at a socket path inside an empty temporary folder, so every connection
  // attempt fails.
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-bus"));
  NotificationCenter center;
  EXPECT_EQ(LogindSleepWatcher::start(center, DispatchQueue::createDriven("main")), nullptr);
}

// Answers null when no connection can be made, so the asserts below can report it.
sd_bus* openSystemBus() {
  sd_bus* bus = nullptr;
  return sd_bus_open_system(&bus) < 0 ? nullptr : bus;
}

TEST(LogindSleepWatcherTest, OnlyLogindsSignalIsAnnounced) {
  if (!testing::PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon here";
  testing::TemporaryDirectory folder;
  const testing::PrivateBusDaemon daemon(folder / "system_bus_socket");
  ASSERT_TRUE(daemon.ready());
  testing::ScopedEnvironment address("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());

  NotificationCenter center;
  NotificationLog log(center);
  const auto queue = DispatchQueue::createDriven("main");
  const auto watcher = LogindSleepWatcher::start(center, queue);
  ASSERT_NE(watcher, nullptr);

  sd_bus* impostor = openSystemBus();
  sd_bus* logind = openSystemBus();
  ASSERT_NE(impostor, nullptr);
  ASSERT_NE(logind, nullptr);
  // Only this connection owns the logind name; the impostor emits on the same path and interface
  // without it.
  ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
  const auto emit = [](sd_bus* bus, int goingToSleep) {
    return sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PrepareForSleep", "b", goingToSleep);
  };
  ASSERT_GE(emit(impostor, 1), 0);
  // The daemon answers a connection's messages in turn, so once it has answered this call
  // it has passed the impostor's signal on before anything logind sends next.
  ASSERT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", nullptr, nullptr, ""),
            0);
  ASSERT_GE(emit(logind, 1), 0);
  ASSERT_GE(emit(logind, 0), 0);
  ASSERT_GE(sd_bus_flush(logind), 0);

  // The watcher posts onto the driven queue, so each poll drains it before counting. The wait is
  // up to 30 seconds.
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        queue->drain();
        return log.names.size() >= 2;
      },
      std::chrono::seconds(30)));
  // Exactly two names, in this order: an accepted impostor signal would have added a third
  // will-sleep first.
  EXPECT_EQ(log.names,
            (std::vector<std::string>{NotificationCenter::kWorkspaceWillSleepNotification,
                                      NotificationCenter::kWorkspaceDidWakeNotification}));
  sd_bus_flush_close_unref(impostor);
  sd_bus_flush_close_unref(logind);
}

}  // namespace
}  // namespace platform
