#include "platform/xpc/RoundRobinQueue.h"

#include <utility>

namespace platform::xpc {

std::shared_ptr<RoundRobinQueue> RoundRobinQueue::create(std::shared_ptr<DispatchQueue> queue) {
  return std::shared_ptr<RoundRobinQueue>(new RoundRobinQueue(std::move(queue)));
}

void RoundRobinQueue::post(const std::shared_ptr<Source>& source, DispatchQueue::Block work) {
  {
    std::lock_guard lock(mutex_);
    source->waiting_.push_back(std::move(work));
    if (!source->inLine_ && !source->running_) {
      source->inLine_ = true;
      line_.push_back(source);
    }
  }
  // One block per piece of work; which piece a block runs is decided when it starts.
  queue_->async([self = shared_from_this()] { self->serveNext(); });
}

void RoundRobinQueue::serveNext() {
  std::shared_ptr<Source> source;
  DispatchQueue::Block work;
  {
    std::lock_guard lock(mutex_);
    if (line_.empty()) return;
    source = std::move(line_.front());
    line_.pop_front();
    work = std::move(source->waiting_.front());
    source->waiting_.pop_front();
    source->inLine_ = false;
    source->running_ = true;
  }
  work();
  std::lock_guard lock(mutex_);
  source->running_ = false;
  // Behind the sources that came while it ran, so each of them goes before its next.
  if (!source->waiting_.empty()) {
    source->inLine_ = true;
    line_.push_back(std::move(source));
  }
}

}  // namespace platform::xpc
