#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/Clock.h"

namespace platform {

// A named serial queue: blocks run one at a time, in the order they were queued.
//
// A queue either has a worker thread of its own (create) or is driven by the thread
// that owns it (createDriven, and the process's main queue), which runs its blocks
// with run() or drain(). Timed blocks (after) are scheduled on the queue's clock.
// A block that throws ends the process through fatal(), naming the queue.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Block = std::function<void()>;

  static std::shared_ptr<DispatchQueue> create(std::string label,
                                               std::shared_ptr<Clock> clock = Clock::system());
  static std::shared_ptr<DispatchQueue> createDriven(
      std::string label, std::shared_ptr<Clock> clock = Clock::system());
  // The process's main queue, run by the program's main thread (run()).
  static const std::shared_ptr<DispatchQueue>& main();
  // The queue whose block is running on the calling thread; null outside any block.
  static std::shared_ptr<DispatchQueue> current();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }

  void async(Block block);
  // Runs `block` on the queue and waits for it. Calling it from the queue itself
  // would wait for ever, so that ends the process.
  void sync(const Block& block);
  // Queues `block` once `delay` has passed on the queue's clock. The pending call
  // holds the queue weakly: a queue that is gone runs nothing.
  void after(Clock::Duration delay, Block block);

  // Suspension nests: blocks start again after as many resumes as suspends. A block
  // that is running finishes; a resume without a suspend does nothing.
  void suspend();
  void resume();
  bool isSuspended() const;

  // True on the thread that is running one of this queue's blocks.
  bool isCurrent() const;

  // Driven queues only: run() processes blocks until stop(); drain() runs every block
  // that is ready now (and those they queue) and returns how many ran.
  void run();
  void stop();
  std::size_t drain();

 private:
  struct State;

  DispatchQueue(std::string label, std::shared_ptr<Clock> clock, bool ownThread);

  const std::string label_;
  const std::shared_ptr<Clock> clock_;
  // Shared with the worker thread, which may outlive this object by the end of the
  // block that dropped the last reference to the queue.
  const std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace platform
