/*
 * Answers reachability queries from flags and failures a test sets, all under one mutex, and
 * queues report() changes on the scheduled queue. The callback is held by a shared pointer so that
 * queued blocks keep only a weak reference to it.
 */
#include "platform/netconfig/ScriptedNetworkReachability.h"

#include <utility>

namespace platform::netconfig {

std::optional<std::uint32_t> ScriptedNetworkReachability::flags() const {
  std::lock_guard lock(mutex_);
  return flags_;
}

bool ScriptedNetworkReachability::setCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  // Only setting a callback can be made to fail; clearing one always succeeds.
  if (setCallbackFails_ && callback) return false;
  callback_ = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
  return true;
}

bool ScriptedNetworkReachability::scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  // A null queue is refused; unschedule() is the way to drop one.
  if (scheduleFails_ || !queue) return false;
  queue_ = std::move(queue);
  return true;
}

void ScriptedNetworkReachability::unschedule() {
  std::lock_guard lock(mutex_);
  queue_.reset();
}

void ScriptedNetworkReachability::setFlags(std::optional<std::uint32_t> flags) {
  std::lock_guard lock(mutex_);
  flags_ = flags;
}

void ScriptedNetworkReachability::report(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  // Stored even when nothing is scheduled, so flags() answers the new value either way.
  flags_ = flags;
  if (!queue_ || !callback_) return;
  // Held weakly: a change on its way is dropped once the callback is cleared.
  std::weak_ptr<Callback> callback = callback_;
  queue_->async([callback, flags] {
    if (const auto current = callback.lock()) (*current)(flags);
  });
}

bool ScriptedNetworkReachability::scheduled() const {
  std::lock_guard lock(mutex_);
  return queue_ != nullptr;
}

bool ScriptedNetworkReachability::hasCallback() const {
  std::lock_guard lock(mutex_);
  return callback_ != nullptr;
}

}  // namespace platform::netconfig
