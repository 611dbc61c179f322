#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/distnotify/UserFolder.h"
#include "platform/distnotify/UserFolderIndex.h"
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
// Each centre binds a datagram socket of its own, open to its user only, in a folder of
// its user's own inside one folder under the root (kFolder), which every user shares.
// That folder belongs to root (made by the installation: sticky, and writable by everyone
// like /tmp or by the members of the product's group) or, under a test's own root, to
// the user who made it; one that any other user owns, or that others may write to without
// the sticky rule, is refused. A centre hands on only datagrams that the system says came
// from a process of its own user or of root, and only whole, well-formed ones.
//
// What each user may create in the shared folder: folders of its own, any number and
// under any name. Its centres use the one named after its id (UserFolder::primaryName),
// mode 0700, or, while another user holds that name, one of its own under a random name
// after its id: a folder is a user's by its owner, never by its name, so nobody can deny
// a user its centres by taking a name first, and nothing a user creates, in the shared
// folder or in its own folders, counts against another user's (NotificationRecipients).
//
// What root touches there: root's post goes to every user's centres. It opens the shared
// folder, each user folder and each socket through descriptors without following a link,
// and sends only to sockets owned by the owner of their folder. It removes only what a
// post found unbound: the socket's entry in the folder it opened, and only while the
// entry is still that socket. A centre removes its own socket when it goes; nothing else
// is ever removed or changed, and the folders stay.
//
// post() never waits on a receiver: a socket nobody is bound to any more is skipped and
// its file removed, a receiver whose queue is full is skipped.
class DistributedNotificationCenter {
 public:
  static constexpr const char* kFolder = "/var/run/distnotify";
  // The most a notification (name and user information, archived) may take: more is
  // refused when posting and dropped unread when received.
  static constexpr std::size_t kMaxNotificationSize = 16 * 1024;

  using Block = NotificationCenter::Block;
  using Registration = NotificationCenter::Registration;

  // Makes the folders when they are missing, binds the centre's socket and starts the
  // thread that receives. A shared folder that another user could empty or replace is
  // refused (EPERM), and so is the user's own folder when it is open to other users.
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
  // or more than kMaxNotificationSize (EINVAL, EMSGSIZE), and for a shared folder or a
  // user folder of its own that cannot be read or trusted.
  OptionalError post(const std::string& name, const PropertyValue::Dictionary& userInfo = {}) const;

  // The socket this centre receives on.
  const std::string& socketPath() const { return socketPath_; }

 private:
  DistributedNotificationCenter(std::string folder, UserFolder ownFolder, std::string socketName,
                                std::string socketPath, UniqueFd socket, WakeupPipe wakeup);

  // The receiving thread's loop, and one pass over what is waiting.
  void receive();
  void receiveWaiting();

  const std::string folder_;
  // The folder the socket is in, and the socket's name there.
  const UserFolder ownFolder_;
  const std::string socketName_;
  const std::string socketPath_;
  // Read by the receiving thread only, until the destructor has joined it.
  const UniqueFd socket_;
  const WakeupPipe wakeup_;
  // What root's posts learned about the shared folder; thread-safe.
  mutable UserFolderIndex index_;
  std::atomic<bool> stopping_{false};
  // Thread-safe: registrations come from any thread, posts from the receiving one.
  NotificationCenter observers_;
  std::thread receiver_;
};

}  // namespace platform
