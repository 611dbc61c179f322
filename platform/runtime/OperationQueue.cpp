#include "platform/runtime/OperationQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/runtime/Fatal.h"

namespace platform {

struct OperationQueue::State : std::enable_shared_from_this<State> {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Operation> pending;
  bool suspended = false;
  bool running = false;
  std::weak_ptr<DispatchQueue> queue;

  // Hands the next operation to the serial queue when one may start. Called with
  // `mutex` held.
  void startNextLocked() {
    if (suspended || running || pending.empty()) {
      idle.notify_all();
      return;
    }
    const auto target = queue.lock();
    if (!target) return;
    running = true;
    Operation operation = std::move(pending.front());
    pending.pop_front();
    target->async([self = shared_from_this(), operation = std::move(operation)] {
      operation();
      std::lock_guard lock(self->mutex);
      self->running = false;
      self->startNextLocked();
    });
  }
};

OperationQueue::OperationQueue(std::string name, bool suspended)
    : name_(std::move(name)),
      state_(std::make_shared<State>()),
      queue_(DispatchQueue::create(name_)) {
  state_->suspended = suspended;
  state_->queue = queue_;
}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, bool suspended) {
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name), suspended));
}

OperationQueue::~OperationQueue() {
  // Operations that never started are dropped, as when a queue is released; the
  // dispatch queue finishes the running one before it goes.
  cancelAllOperations();
}

void OperationQueue::addOperation(Operation operation) {
  std::lock_guard lock(state_->mutex);
  state_->pending.push_back(std::move(operation));
  state_->startNextLocked();
}

void OperationQueue::suspend() {
  std::lock_guard lock(state_->mutex);
  state_->suspended = true;
}

void OperationQueue::resume() {
  std::lock_guard lock(state_->mutex);
  state_->suspended = false;
  state_->startNextLocked();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

void OperationQueue::cancelAllOperations() {
  std::deque<Operation> dropped;
  std::lock_guard lock(state_->mutex);
  dropped.swap(state_->pending);
  state_->idle.notify_all();
  // `dropped` is destroyed after the lock is released: captures may call back.
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size() + (state_->running ? 1 : 0);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  if (queue_->isCurrent()) {
    fatal("OperationQueue: waiting for '" + name_ + "' from one of its own operations");
  }
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return !state_->running && state_->pending.empty(); });
}

}  // namespace platform
