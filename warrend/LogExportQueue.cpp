#include "warrend/LogExportQueue.h"

#include "platform/runtime/DispatchQueue.h"

namespace warrend {

std::shared_ptr<LogExportQueue> LogExportQueue::create(std::size_t maxRunning) {
  return std::shared_ptr<LogExportQueue>(new LogExportQueue(maxRunning == 0 ? 1 : maxRunning));
}

const std::shared_ptr<LogExportQueue>& LogExportQueue::shared() {
  static const std::shared_ptr<LogExportQueue> queue = create();
  return queue;
}

LogExportQueue::LogExportQueue(std::size_t maxRunning) : maxRunning_(maxRunning) {}

void LogExportQueue::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(task));
    if (running_ == maxRunning_) return;
    ++running_;
  }
  // The queue's own block keeps it alive until the turn ends.
  auto queue = platform::DispatchQueue::create(kQueueLabel);
  queue->async([self = shared_from_this(), queue]() mutable {
    self->runWaiting();
    queue.reset();
  });
}

std::size_t LogExportQueue::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void LogExportQueue::runWaiting() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    task();
  }
}

}  // namespace warrend
