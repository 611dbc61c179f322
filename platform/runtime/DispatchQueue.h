#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/Clock.h"
#include "platform/runtime/JoinableThread.h"

namespace platform {

// A named serial queue: blocks run one at a time, in the order they were queued.
//
// A queue either has a worker thread of its own (create) or is driven by the thread
// that owns it (createDriven, and the process's main queue), which runs its blocks
// with run() or drain(). Timed blocks (after) are scheduled on the queue's clock.
// A block that throws ends the process through fatal(), naming the queue.
//
// A queue with a worker ends (its last reference dropped) once the worker has run the
// blocks queued, unless it is suspended: the destructor waits for that. When one of the
// queue's own blocks drops the last reference, the worker cannot wait for itself: it
// finishes that block and the blocks queued behind it on its own. So does a worker whose
// queue ends on a thread that must not wait for it (see EndWithoutWaitingScope), with the
// block it is running, if any, and those queued. A process that exits
// (returns from main or calls exit()) meanwhile waits for such a worker only if blocks
// queued behind the one that ended its queue have yet to finish: for them, then for the
// thread to end (its thread-local destructors included), 2 s at most for all such
// workers together; those not done by then are left running. The block that ended the
// queue is not waited for, like a block still running on any queue at exit: a worker
// busy or blocked in it with nothing queued behind costs the exit nothing. Exited by the
// main thread (once it has made a queue) or from a queue's block, the process waits
// first, before every exit handler and the destruction of every static. Exited by any
// other thread, it waits before the destruction of every static made before the first
// queue ended without waiting; a static first made after that is destroyed before the
// wait, so the blocks left must not rely on one.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Block = std::function<void()>;

  // While one lives on a thread, a queue whose last reference that thread drops ends
  // without waiting for its blocks: its worker runs them on its own. For a thread that
  // hands its results over to callers' queues and must never wait for one of them. Nests.
  class EndWithoutWaitingScope {
   public:
    EndWithoutWaitingScope();
    ~EndWithoutWaitingScope();
    EndWithoutWaitingScope(const EndWithoutWaitingScope&) = delete;
    EndWithoutWaitingScope& operator=(const EndWithoutWaitingScope&) = delete;

   private:
    const bool outer_;
  };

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
  JoinableThread worker_;
};

}  // namespace platform
