#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace quillet::notifications {

// A serial queue for deliveries that wait out a delay. Each delay runs on the clock's
// timer; the dispatch queue that runs the deliveries (with a thread of its own in the
// product) is made when a delivery becomes due and let go once it has run every
// delivery handed to it, so no thread sleeps through a delay. Deliveries run one at a
// time, in the order in which they became due.
//
// Threads: after() from any thread; deliveries run on the dispatch queue.
class DeliveryQueue final : public std::enable_shared_from_this<DeliveryQueue> {
 public:
  using MakeQueue = std::function<std::shared_ptr<platform::DispatchQueue>(std::string label)>;

  // `makeQueue` empty: a dispatch queue with a thread of its own on `clock`.
  static std::shared_ptr<DeliveryQueue> create(std::string label,
                                               std::shared_ptr<platform::Clock> clock,
                                               MakeQueue makeQueue = {});

  // Runs `block` once `delay` has passed. A pending delivery keeps this object alive;
  // nothing runs once the clock is gone.
  void after(platform::Clock::Duration delay, std::function<void()> block);

  // Whether a dispatch queue exists now: some delivery is due or running.
  bool hasQueue() const;

 private:
  DeliveryQueue(std::string label, std::shared_ptr<platform::Clock> clock, MakeQueue makeQueue);
  void due(std::function<void()> block);
  void ran();

  const std::string label_;
  // Weak: the clock's pending calls hold this object.
  const std::weak_ptr<platform::Clock> clock_;
  const MakeQueue makeQueue_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the dispatch queue, and the deliveries due and not yet run; the
  // queue lives while that count is above zero.
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::size_t handedOver_ = 0;
};

}  // namespace quillet::notifications
