/*
 * A flag set under the mutex lets only one run() at a time drain the queue.
 */
#include "quillet/core/OrderedCalls.h"

#include <utility>

namespace quillet {

void OrderedCalls::add(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void OrderedCalls::run() {
  std::unique_lock lock(mutex_);
  if (running_) return;
  running_ = true;
  while (!calls_.empty()) {
    Call call = std::move(calls_.front());
    calls_.pop_front();
    // Unlocked so that a call may add() or run() without deadlocking.
    lock.unlock();
    call();
    lock.lock();
  }
  running_ = false;
}

}  // namespace quillet
