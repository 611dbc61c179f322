#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"

namespace platform::xpc {

// Runs the work of several sources (the connections a listener accepted) on one serial
// queue, a piece at a time, taking the sources that have work waiting in turn: a piece
// of work waits for at most one piece of each other source, however much they have
// waiting. Each source's work runs in the order it was posted.
class RoundRobinQueue : public std::enable_shared_from_this<RoundRobinQueue> {
 public:
  // One source's work; used with one RoundRobinQueue only.
  class Source {
   private:
    friend class RoundRobinQueue;
    // All guarded by the queue's mutex_.
    std::deque<DispatchQueue::Block> waiting_;
    // In the line, or having a piece run: a source is in one of the two at most once.
    bool inLine_ = false;
    bool running_ = false;
  };

  static std::shared_ptr<RoundRobinQueue> create(std::shared_ptr<DispatchQueue> queue);
  RoundRobinQueue(const RoundRobinQueue&) = delete;
  RoundRobinQueue& operator=(const RoundRobinQueue&) = delete;

  // Queues `work` of `source`, from any thread.
  void post(const std::shared_ptr<Source>& source, DispatchQueue::Block work);

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  explicit RoundRobinQueue(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

  // On the queue: runs the next piece of the source at the head of the line, which then
  // goes to the back if it has more.
  void serveNext();

  const std::shared_ptr<DispatchQueue> queue_;
  std::mutex mutex_;
  // The sources with work waiting, none of them running; served from the front.
  std::deque<std::shared_ptr<Source>> line_;  // guarded by mutex_
};

}  // namespace platform::xpc
