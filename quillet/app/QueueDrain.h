#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"

namespace quillet {

// The serial queues of a composition's services, waited for when the composition ends.
// A block that holds its service while it runs outlives the service's owner; once it
// lets the service go, the service and its queue end on that very queue, and nothing
// waits for the rest of the block, not even the process's exit, which may meanwhile have
// destroyed the statics the block reaches (the main bundle, the localized texts).
//
// Its end waits, queue by queue in the order they were added, until each runs no block,
// then lets the queue go, so a queue that nothing else holds ends there, its worker
// joined. An operation queue's operations that have not started are dropped, as the
// queue's own end drops them. Declared before the services, it ends after them.
//
// Must not end on one of its queues, nor on a thread that one of their blocks waits for
// (the main queue, for most services).
class QueueDrain {
 public:
  QueueDrain() = default;
  ~QueueDrain();
  QueueDrain(const QueueDrain&) = delete;
  QueueDrain& operator=(const QueueDrain&) = delete;

  void add(std::shared_ptr<platform::DispatchQueue> queue);
  void add(std::shared_ptr<platform::OperationQueue> queue);

 private:
  using Queue = std::variant<std::shared_ptr<platform::DispatchQueue>,
                             std::shared_ptr<platform::OperationQueue>>;

  std::vector<Queue> queues_;
};

}  // namespace quillet
