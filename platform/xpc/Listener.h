#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"
#include "platform/xpc/ConnectionSlots.h"
#include "platform/xpc/ListenerDelegate.h"
#include "platform/xpc/RefusalLog.h"
#include "platform/xpc/RoundRobinQueue.h"

namespace platform::xpc {

// Listens for connections to one named service of the user, on a local socket in the
// user's service folder (ServiceDirectory). A thread of its own accepts each peer and
// checks it before the delegate is asked: the peer must run as this process's user
// (never anyone else, root included), as the system recorded at connection time.
// Connections that the delegate accepts run on the listener's queue, taking turns
// (RoundRobinQueue): a peer that sends many large calls delays another's call by at
// most one of them.
//
// Peers that wait for the delegate are few and do not count against the accepted
// ones: while kMaxUndecidedConnections wait, no more are accepted and new peers wait
// in the socket's backlog, so a program the delegate refuses may slow others down by
// connecting in a loop but never have them refused. Refusals are logged on the
// queue's clock, at most one line per RefusalLog::kInterval.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The most connections the delegate accepted that are open at once: each holds a
  // socket and a thread. Beyond it a new peer is closed unread, without asking.
  static constexpr std::size_t kMaxConnections = 64;
  // The most peers accepted from the socket and waiting for the delegate at once.
  static constexpr std::size_t kMaxUndecidedConnections = 8;

  // Takes the service's name, not yet accepting. A listener of that name that is alive,
  // in any process, keeps it (EADDRINUSE); a socket left by one that ended is replaced.
  static Result<std::shared_ptr<Listener>> create(std::string serviceName,
                                                  std::shared_ptr<DispatchQueue> queue);
  // Stops accepting and removes the socket; connections already accepted go on.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Held weakly; without a delegate every peer is refused.
  void setDelegate(std::weak_ptr<ListenerDelegate> delegate);
  // Starts accepting. Peers that connected before wait until then.
  void resume();
  // Stops accepting for good and removes the socket; from any thread.
  void invalidate();

  const std::string& serviceName() const { return serviceName_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  Listener(std::string serviceName, std::string socketPath, UniqueFd nameLock, UniqueFd socket,
           WakeupPipe stop, std::shared_ptr<const WakeupPipe> slotFreed,
           std::shared_ptr<DispatchQueue> queue);

  void run();
  // Accepts the peers waiting in the backlog while undecided slots are free; false
  // when it stopped for want of one.
  bool acceptPending();
  // On the accept thread: checks the peer and hands it to the delegate.
  void checkPeer(UniqueFd socket, ConnectionSlots::Slot undecided);
  // On the queue.
  void decide(const std::shared_ptr<Connection>& connection);

  const std::string serviceName_;
  const std::string socketPath_;
  const WakeupPipe stop_;
  // Woken when an undecided slot comes back while the accept thread waits for one.
  const std::shared_ptr<const WakeupPipe> slotFreed_;
  const std::shared_ptr<DispatchQueue> queue_;
  // Shared by the connections accepted, so that they take turns on queue_.
  const std::shared_ptr<RoundRobinQueue> turns_ = RoundRobinQueue::create(queue_);
  const std::shared_ptr<ConnectionSlots> accepted_ = ConnectionSlots::create(kMaxConnections);
  const std::shared_ptr<ConnectionSlots> undecided_;
  const std::shared_ptr<RefusalLog> refusals_;

  std::mutex mutex_;
  // Held while the listener has the name; released once invalidated.
  UniqueFd nameLock_;  // guarded by mutex_
  // Read by the accept thread without the lock: closed only after that thread ended.
  UniqueFd socket_;
  std::weak_ptr<ListenerDelegate> delegate_;  // guarded by mutex_
  bool invalidated_ = false;                  // guarded by mutex_
  std::thread thread_;                        // guarded by mutex_

  // Set before the wake-up that stops the thread.
  std::atomic<bool> stopRequested_{false};
};

}  // namespace platform::xpc
