#include "warrend/LogExportQueue.h"

#include <algorithm>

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

bool LogExportQueue::submit(uid_t owner, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (running_ == maxRunning_) {
      const bool alreadyWaiting =
          std::any_of(waiting_.begin(), waiting_.end(),
                      [owner](const Waiting& waiting) { return waiting.owner == owner; });
      if (alreadyWaiting) return false;
      waiting_.push_back({owner, std::move(task)});
      return true;
    }
    // A free turn means nothing waits (a turn ends only once none does), so taking the
    // export directly keeps the arrival order.
    ++running_;
  }
  // The queue's own block keeps it alive until the turn ends.
  auto queue = platform::DispatchQueue::create(kQueueLabel);
  queue->async([self = shared_from_this(), queue, task = std::move(task)]() mutable {
    self->run(std::move(task));
    queue.reset();
  });
  return true;
}

std::size_t LogExportQueue::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void LogExportQueue::run(Task first) {
  Task task = std::move(first);
  for (;;) {
    task();
    // What the export holds goes before the lock is taken.
    task = nullptr;
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    task = std::move(waiting_.front().task);
    waiting_.pop_front();
  }
}

}  // namespace warrend
