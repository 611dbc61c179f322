#include "quillet/notifications/DeliveryQueue.h"

#include <utility>

namespace quillet::notifications {

std::shared_ptr<DeliveryQueue> DeliveryQueue::create(std::string label,
                                                     std::shared_ptr<platform::Clock> clock,
                                                     MakeQueue makeQueue) {
  return std::shared_ptr<DeliveryQueue>(
      new DeliveryQueue(std::move(label), std::move(clock), std::move(makeQueue)));
}

DeliveryQueue::DeliveryQueue(std::string label, std::shared_ptr<platform::Clock> clock,
                             MakeQueue makeQueue)
    : label_(std::move(label)), clock_(std::move(clock)), makeQueue_(std::move(makeQueue)) {}

void DeliveryQueue::after(platform::Clock::Duration delay, std::function<void()> block) {
  const auto clock = clock_.lock();
  if (!clock) return;
  clock->scheduleAfter(delay, [self = shared_from_this(), block = std::move(block)]() mutable {
    self->due(std::move(block));
  });
}

bool DeliveryQueue::hasQueue() const {
  std::lock_guard lock(mutex_);
  return queue_ != nullptr;
}

void DeliveryQueue::due(std::function<void()> block) {
  // Counting the delivery in before anything else keeps a queue that exists now for it:
  // the delivery running there cannot let that queue go meanwhile.
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    ++handedOver_;
    queue = queue_;
  }
  if (!queue) {
    // Made outside the lock, as making one starts a thread.
    const auto clock = clock_.lock();
    std::shared_ptr<platform::DispatchQueue> made;
    if (clock) {
      made = makeQueue_ ? makeQueue_(label_) : platform::DispatchQueue::create(label_, clock);
    }
    std::lock_guard lock(mutex_);
    if (!made && !queue_) {
      // The clock is gone: nothing runs any more.
      --handedOver_;
      return;
    }
    if (!queue_) queue_ = std::move(made);
    queue = queue_;
  }
  queue->async([self = shared_from_this(), block = std::move(block)] {
    block();
    self->ran();
  });
}

void DeliveryQueue::ran() {
  std::shared_ptr<platform::DispatchQueue> idle;
  {
    std::lock_guard lock(mutex_);
    if (--handedOver_ == 0) idle = std::move(queue_);
  }
  // `idle` goes at the end of the block that is running on it; its thread then ends.
}

}  // namespace quillet::notifications
