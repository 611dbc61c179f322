#include "quillet/app/QueueDrain.h"

#include <utility>

namespace quillet {
namespace {

void finish(platform::DispatchQueue& queue) {
  // A suspended queue would hold the wait for ever: its blocks never run, and its worker
  // ends with the queue.
  if (queue.isCurrent() || queue.isSuspended()) return;
  queue.sync([] {});
}

void finish(platform::OperationQueue& queue) {
  queue.cancelAllOperations();
  // An operation added meanwhile would hold a suspended queue's wait for ever.
  queue.resume();
  queue.waitUntilAllOperationsAreFinished();
}

}  // namespace

QueueDrain::~QueueDrain() {
  for (Queue& queue : queues_) {
    std::visit(
        [](auto& held) {
          finish(*held);
          held.reset();
        },
        queue);
  }
}

void QueueDrain::add(std::shared_ptr<platform::DispatchQueue> queue) {
  if (queue) queues_.emplace_back(std::move(queue));
}

void QueueDrain::add(std::shared_ptr<platform::OperationQueue> queue) {
  if (queue) queues_.emplace_back(std::move(queue));
}

}  // namespace quillet
