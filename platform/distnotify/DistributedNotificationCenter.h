#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"

namespace platform {

// Notifications that reach every process of the machine observing them, the poster
// included.
//
// Each centre binds a datagram socket of its own, open to its user only, in its user's
// own folder (mode 0700) inside one folder under the root (kFolder), which is sticky and
// writable by everyone like /tmp; both must belong to root or to their user
// (checkSharedFolder), so a folder that another user made first in a user's name is
// refused, never used. A centre hands on only datagrams that the system says came from
// a process of its own user or of root, and only whole, well-formed ones; so post()
// sends one datagram to each socket in its own user's folder (in every user's, from
// root: NotificationRecipients) and never waits on a receiver: a socket nobody is bound
// to any more is skipped and its file removed, a receiver whose queue is full is
// skipped.
class DistributedNotificationCenter {
 public:
  static constexpr const char* kFolder = "/var/run/distnotify";
  // The most a notification (name and user information, archived) may take: more is
  // refused when posting and dropped unread when received.
  static constexpr std::size_t kMaxNotificationSize = 16 * 1024;

  using Block = NotificationCenter::Block;
  using Registration = NotificationCenter::Registration;

  // Makes the folders when they are missing, binds the centre's socket and starts the
  // thread that receives. A folder that another user could empty or replace is refused
  // (EPERM).
  static Result<std::unique_ptr<DistributedNotificationCenter>> create();

  // Stops receiving and removes the centre's socket. Deliveries already queued for
  // observers still run.
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // Observes notifications named `name` (every one when `name` is empty) until the
  // registration goes; `block` runs on `queue`, which must not be null.
  [[nodiscard]] Registration addObserver(std::string name, Block block,
                                         std::shared_ptr<DispatchQueue> queue);

  // Sends the notification to every observing process. Fails when it reached no centre
  // at all (ENXIO; the poster's own counts), for an empty name, text that is not UTF-8
  // or more than kMaxNotificationSize (EINVAL, EMSGSIZE), and for a user folder that
  // cannot be read or trusted.
  OptionalError post(const std::string& name, const PropertyValue::Dictionary& userInfo = {}) const;

  // The socket this centre receives on.
  const std::string& socketPath() const { return socketPath_; }

 private:
  DistributedNotificationCenter(std::string folder, std::string socketPath, UniqueFd socket,
                                WakeupPipe wakeup);

  // The receiving thread's loop, and one pass over what is waiting.
  void receive();
  void receiveWaiting();

  const std::string folder_;
  const std::string socketPath_;
  // Read by the receiving thread only, until the destructor has joined it.
  const UniqueFd socket_;
  const WakeupPipe wakeup_;
  std::atomic<bool> stopping_{false};
  // Thread-safe: registrations come from any thread, posts from the receiving one.
  NotificationCenter observers_;
  std::thread receiver_;
};

}  // namespace platform
