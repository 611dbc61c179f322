#pragma once

#include <memory>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/WakeupPipe.h"

struct sd_bus;

namespace platform {

// Announces the machine's sleep and wake as the workspace's will-sleep and did-wake
// notifications, from logind's PrepareForSleep signal on the system bus. Where there is
// no system bus or no logind (containers, CI) nothing announces them.
//
// The bus is read on the watcher's own thread; the notifications are posted on the
// queue given (the main queue), where the workspace's observers expect them.
class LogindSleepWatcher {
 public:
  // Nothing when the system bus cannot be reached or the signal cannot be subscribed.
  static std::unique_ptr<LogindSleepWatcher> start(
      NotificationCenter& center = NotificationCenter::workspaceCenter(),
      std::shared_ptr<DispatchQueue> queue = DispatchQueue::main());
  // Stops the thread; nothing is posted by it after this returns, but a notification
  // already on its way to the queue is still delivered.
  ~LogindSleepWatcher();
  LogindSleepWatcher(const LogindSleepWatcher&) = delete;
  LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

  // What one signal does: true (going to sleep) posts will-sleep, false (woken up)
  // posts did-wake, on `queue`.
  static void announce(NotificationCenter& center, DispatchQueue& queue, bool goingToSleep);

  // Where the signals are announced.
  struct Destination {
    NotificationCenter& center;
    const std::shared_ptr<DispatchQueue> queue;
  };

 private:
  struct BusDeleter {
    void operator()(sd_bus* bus) const;
  };
  using BusPointer = std::unique_ptr<sd_bus, BusDeleter>;

  LogindSleepWatcher(NotificationCenter& center, std::shared_ptr<DispatchQueue> queue,
                     BusPointer bus, WakeupPipe stop);
  void run();

  Destination destination_;
  BusPointer bus_;
  // Woken only to stop the thread.
  const WakeupPipe stop_;
  std::thread thread_;
};

}  // namespace platform
