#include "platform/runtime/DispatchQueue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/Fatal.h"

namespace platform {
namespace {

// The queue of the block running on this thread, for current().
thread_local std::weak_ptr<DispatchQueue> tCurrentQueue;

// Whether a queue that ends on this thread leaves its blocks to its worker
// (EndWithoutWaitingScope).
thread_local bool tEndWithoutWaiting = false;

// Workers of queues that ended on their own thread with blocks still queued behind the
// block that ended them. The process waits for those blocks as it exits; the lifetime
// rule is in the header.
class LoneWorkers {
 public:
  using Deadline = JoinableThread::Deadline;
  // Waits until `deadline` for the blocks the worker still owes; true once they are done.
  using OwedDoneBy = std::function<bool(Deadline deadline)>;

  static LoneWorkers& instance() {
    // Never destroyed: a queue may still end on its own thread while the process exits,
    // after the wait below.
    static LoneWorkers& workers = *new LoneWorkers;
    return workers;
  }

  void adopt(JoinableThread worker, OwedDoneBy owedDoneBy) {
    bool firstAdopted = false;
    {
      std::lock_guard lock(mutex_);
      if (waited_ || ::getpid() != pid_) {
        worker.detach();
        return;
      }
      // Only the workers that have already ended are reaped: nothing here waits, so an
      // exit never waits behind this lock.
      std::erase_if(lone_, [](Lone& lone) { return lone.thread.tryJoin(); });
      lone_.push_back({std::move(worker), std::move(owedDoneBy)});
      firstAdopted = !exitHandlerRegistered_;
      exitHandlerRegistered_ = true;
    }
    // For an exit from a thread that no ExitWatch guards. One handler serves every lone
    // worker of the process's life: it waits for those still there at exit.
    if (firstAdopted) std::atexit([] { instance().waitAtExit(); });
  }

  void waitAtExit() {
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    std::unique_lock lock(mutex_);
    if (waited_) return;
    // A forked child has none of its parent's threads to wait for.
    if (::getpid() != pid_) {
      waited_ = true;
      return;
    }
    // Waited for without the lock: a block waited for may end a queue of its own, whose
    // worker is then waited for too, within the same bound.
    while (!lone_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::vector<Lone> waiting = std::exchange(lone_, {});
      lock.unlock();
      for (Lone& lone : waiting) finish(lone, deadline);
      lock.lock();
    }
    for (Lone& lone : lone_) lone.thread.detach();
    lone_.clear();
    waited_ = true;
  }

 private:
  // How long an exiting process waits for all lone workers together.
  static constexpr auto kExitWait = std::chrono::seconds(2);

  struct Lone {
    JoinableThread thread;
    OwedDoneBy owedDoneBy;
  };

  // Joins the worker once its blocks are done and its thread has ended, both by
  // `deadline`; leaves it running otherwise. The exiting thread may be one of them: it
  // cannot wait for itself.
  static void finish(Lone& lone, Deadline deadline) {
    const bool joined =
        !lone.thread.isCurrent() && lone.owedDoneBy(deadline) && lone.thread.joinBy(deadline);
    if (!joined) lone.thread.detach();
  }

  std::mutex mutex_;
  const pid_t pid_ = ::getpid();
  bool exitHandlerRegistered_ = false;
  bool waited_ = false;  // the exit's wait is over: later lone workers are left running
  std::vector<Lone> lone_;
};

// The wait for the lone workers when the thread it belongs to ends the process. The
// exiting thread's thread-locals are destroyed before any exit handler runs and any static
// is destroyed, so the wait comes before all of them, however late they were made. It is
// armed on the main thread for good (which ends before the process only through
// pthread_exit, and then waits there), and on a worker while the worker runs blocks: a
// worker that ends with its queue is no exit.
class ExitWatch {
 public:
  ExitWatch() = default;
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    if (armed_) LoneWorkers::instance().waitAtExit();
  }

  void setArmed(bool armed) { armed_ = armed; }

 private:
  bool armed_ = false;
};

thread_local ExitWatch tExitWatch;

// Arms the calling thread's watch when it is the process's main thread.
void watchMainThreadExit() {
  if (::gettid() == ::getpid()) tExitWatch.setArmed(true);
}

}  // namespace

struct DispatchQueue::State {
  explicit State(std::string queueLabel) : label(std::move(queueLabel)) {}

  const std::string label;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> blocks;
  int suspendCount = 0;
  bool stopping = false;
  bool driven = false;  // a thread is inside run()
  bool workerEnded = false;
  // Set when the queue ends on its own thread: how many of the blocks queued behind the
  // one that ended it are still to finish.
  std::size_t owed = 0;
  std::thread::id runningOn;
  std::weak_ptr<DispatchQueue> owner;  // set once, right after the queue is made

  // Runs the next block if the queue may run one now. Called with `lock` held.
  bool runOne(std::unique_lock<std::mutex>& lock) {
    if (suspendCount > 0 || blocks.empty() || runningOn != std::thread::id()) return false;
    Block block = std::move(blocks.front());
    blocks.pop_front();
    const bool isOwed = owed > 0;
    runningOn = std::this_thread::get_id();
    std::weak_ptr<DispatchQueue> previous = std::exchange(tCurrentQueue, owner);
    lock.unlock();
    runGuarded(block);
    block = nullptr;  // what the block captured is released on the queue too
    tCurrentQueue = std::move(previous);
    lock.lock();
    runningOn = std::thread::id();
    if (isOwed) --owed;
    changed.notify_all();
    return true;
  }

  // A block may not end with an exception: nothing on the queue could handle it, and
  // the process would end without saying where. It ends here, naming the queue.
  void runGuarded(const Block& block) const noexcept {
    try {
      block();
    } catch (const std::exception& exception) {
      fatal("DispatchQueue '" + label + "': a block threw: " + exception.what());
    } catch (...) {
      fatal("DispatchQueue '" + label + "': a block threw");
    }
  }

  void workerLoop() {
    tExitWatch.setArmed(true);
    std::unique_lock lock(mutex);
    for (;;) {
      if (runOne(lock)) continue;
      if (stopping) {
        workerEnded = true;
        tExitWatch.setArmed(false);
        return;
      }
      changed.wait(lock);
    }
  }
};

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<Clock> clock, bool ownThread)
    : label_(std::move(label)), clock_(std::move(clock)), state_(std::make_shared<State>(label_)) {
  watchMainThreadExit();
  if (ownThread) worker_ = JoinableThread([state = state_] { state->workerLoop(); });
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label,
                                                     std::shared_ptr<Clock> clock) {
  std::shared_ptr<DispatchQueue> queue(new DispatchQueue(std::move(label), std::move(clock), true));
  std::lock_guard lock(queue->state_->mutex);
  queue->state_->owner = queue;
  return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createDriven(std::string label,
                                                           std::shared_ptr<Clock> clock) {
  std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(std::move(label), std::move(clock), false));
  std::lock_guard lock(queue->state_->mutex);
  queue->state_->owner = queue;
  return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() { return tCurrentQueue.lock(); }

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
  static const std::shared_ptr<DispatchQueue> queue = createDriven("main");
  return queue;
}

DispatchQueue::EndWithoutWaitingScope::EndWithoutWaitingScope()
    : outer_(std::exchange(tEndWithoutWaiting, true)) {}

DispatchQueue::EndWithoutWaitingScope::~EndWithoutWaitingScope() { tEndWithoutWaiting = outer_; }

DispatchQueue::~DispatchQueue() {
  // The last reference may be dropped by one of the queue's own blocks, or on a thread
  // that must not wait; the worker then finishes the block it runs and those queued behind
  // it on its own, holding only the state.
  const bool onWorker = worker_.isCurrent();
  const bool leftToWorker = onWorker || tEndWithoutWaiting;
  std::size_t owed = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    if (leftToWorker && state_->suspendCount == 0 && !state_->workerEnded) {
      owed = state_->owed = state_->blocks.size();
    }
  }
  state_->changed.notify_all();
  if (!worker_.joinable()) return;
  if (!leftToWorker) {
    worker_.join();
  } else if (owed == 0) {
    worker_.detach();
  } else {
    LoneWorkers::instance().adopt(std::move(worker_), [state = state_](auto deadline) {
      std::unique_lock lock(state->mutex);
      return state->changed.wait_until(lock, deadline, [&] { return state->owed == 0; });
    });
  }
}

void DispatchQueue::async(Block block) {
  {
    std::lock_guard lock(state_->mutex);
    state_->blocks.push_back(std::move(block));
  }
  state_->changed.notify_all();
}

void DispatchQueue::sync(const Block& block) {
  if (isCurrent()) fatal("DispatchQueue: sync onto the current queue '" + label_ + "'");
  bool done = false;  // guarded by state_->mutex
  async([&] {
    block();
    std::lock_guard lock(state_->mutex);
    done = true;
  });
  std::unique_lock lock(state_->mutex);
  while (!done) {
    // A driven queue that nobody runs right now is run here until our block is done.
    if (!worker_.joinable() && !state_->driven && state_->runOne(lock)) continue;
    state_->changed.wait(lock);
  }
}

void DispatchQueue::after(Clock::Duration delay, Block block) {
  std::weak_ptr<DispatchQueue> weak = weak_from_this();
  clock_->scheduleAfter(delay, [weak, block = std::move(block)]() mutable {
    if (auto queue = weak.lock()) queue->async(std::move(block));
  });
}

void DispatchQueue::suspend() {
  std::lock_guard lock(state_->mutex);
  ++state_->suspendCount;
}

void DispatchQueue::resume() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->suspendCount == 0) return;
    --state_->suspendCount;
  }
  state_->changed.notify_all();
}

bool DispatchQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspendCount > 0;
}

bool DispatchQueue::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->runningOn == std::this_thread::get_id();
}

void DispatchQueue::run() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = false;
  state_->driven = true;
  while (!state_->stopping) {
    if (!state_->runOne(lock)) state_->changed.wait(lock);
  }
  state_->driven = false;
}

void DispatchQueue::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
}

std::size_t DispatchQueue::drain() {
  std::unique_lock lock(state_->mutex);
  std::size_t count = 0;
  while (state_->runOne(lock)) ++count;
  return count;
}

}  // namespace platform
