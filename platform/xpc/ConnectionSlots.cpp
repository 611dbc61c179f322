/*
 * Counts slots against a fixed limit under one mutex: take() raises the count and returns a Slot
 * holding a shared_ptr to the counter, so the counter lives as long as any Slot does. Destroying
 * or reassigning a Slot calls giveBack(), which lowers the count and runs onFree outside the lock.
 */
#include "platform/xpc/ConnectionSlots.h"

#include <utility>

namespace platform::xpc {

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

ConnectionSlots::Slot::~Slot() { release(); }

void ConnectionSlots::Slot::release() {
  // Clearing owner_ before giveBack() means each Slot gives back once, and a moved-from Slot,
  // whose owner_ is empty, gives back nothing.
  if (owner_) std::exchange(owner_, nullptr)->giveBack();
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::create(std::size_t limit,
                                                         std::function<void()> onFree) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(limit, std::move(onFree)));
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take() {
  {
    std::lock_guard lock(mutex_);
    if (taken_ >= limit_) {
      wanted_ = true;
      return std::nullopt;
    }
    ++taken_;
  }
  return Slot(shared_from_this());
}

std::size_t ConnectionSlots::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void ConnectionSlots::giveBack() {
  {
    std::lock_guard lock(mutex_);
    --taken_;
    // Only the first return after a refused take() calls onFree: with limit 2 and both taken, a
    // third take() sets wanted_, so the next giveBack() calls onFree and the one after it does
    // not.
    if (!std::exchange(wanted_, false)) return;
  }
  if (onFree_) onFree_();
}

}  // namespace platform::xpc
