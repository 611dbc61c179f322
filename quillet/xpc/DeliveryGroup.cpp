/*
 * A mutex-guarded counter that enter raises and leave lowers, waking all waiters when it reaches
 * zero; waits return at once when nothing is pending.
 */
#include "quillet/xpc/DeliveryGroup.h"

namespace quillet {

void DeliveryGroup::enter() {
  std::lock_guard lock(mutex_);
  ++pending_;
}

void DeliveryGroup::leave() {
  std::lock_guard lock(mutex_);
  // A leave while the count is already zero changes nothing.
  if (pending_ > 0 && --pending_ == 0) idle_.notify_all();
}

void DeliveryGroup::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

bool DeliveryGroup::waitFor(std::chrono::duration<double> timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return pending_ == 0; });
}

}  // namespace quillet
