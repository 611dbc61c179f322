#include "platform/runtime/DispatchQueue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/Fatal.h"

namespace platform {
namespace {

// The queue of the block running on this thread, for current().
thread_local std::weak_ptr<DispatchQueue> tCurrentQueue;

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
  std::thread::id runningOn;
  std::weak_ptr<DispatchQueue> owner;  // set once, right after the queue is made

  // Runs the next block if the queue may run one now. Called with `lock` held.
  bool runOne(std::unique_lock<std::mutex>& lock) {
    if (suspendCount > 0 || blocks.empty() || runningOn != std::thread::id()) return false;
    Block block = std::move(blocks.front());
    blocks.pop_front();
    runningOn = std::this_thread::get_id();
    std::weak_ptr<DispatchQueue> previous = std::exchange(tCurrentQueue, owner);
    lock.unlock();
    runGuarded(block);
    block = nullptr;  // what the block captured is released on the queue too
    tCurrentQueue = std::move(previous);
    lock.lock();
    runningOn = std::thread::id();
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
    std::unique_lock lock(mutex);
    for (;;) {
      if (runOne(lock)) continue;
      if (stopping) {
        workerEnded = true;
        changed.notify_all();
        return;
      }
      changed.wait(lock);
    }
  }
};

namespace {

// Workers of queues that ended on their own thread run on alone until the blocks still
// queued are done. The process waits for them as it exits, for a bounded time, so that
// none is still at work while the process tears down what it uses; the ended ones are
// joined as others come.
class LoneWorkers {
 public:
  using Clock = std::chrono::steady_clock;
  // True once the worker has left its loop, waiting for that until `deadline`.
  using EndsBy = std::function<bool(Clock::time_point deadline)>;

  static LoneWorkers& instance() {
    // Never destroyed: a queue may still end on its own thread while the process exits,
    // after the wait below.
    static LoneWorkers& workers = *new LoneWorkers;
    return workers;
  }

  void adopt(std::thread worker, EndsBy endsBy) {
    std::lock_guard lock(mutex_);
    if (exiting_) {
      worker.detach();
      return;
    }
    std::erase_if(lone_, [](Lone& lone) {
      if (!lone.endsBy(Clock::now())) return false;
      lone.thread.join();
      return true;
    });
    lone_.push_back({std::move(worker), std::move(endsBy)});
  }

 private:
  static constexpr auto kExitWait = std::chrono::seconds(2);

  struct Lone {
    std::thread thread;
    EndsBy endsBy;
  };

  LoneWorkers() {
    std::atexit([] { instance().waitAtExit(); });
  }

  void waitAtExit() {
    std::lock_guard lock(mutex_);
    exiting_ = true;
    // A forked child has none of its parent's threads to wait for.
    const bool ours = ::getpid() == pid_;
    const auto deadline = Clock::now() + kExitWait;
    for (auto& lone : lone_) {
      // One of them may be the thread that exits.
      const bool waitable = ours && lone.thread.get_id() != std::this_thread::get_id();
      if (waitable && lone.endsBy(deadline)) {
        lone.thread.join();
      } else {
        lone.thread.detach();
      }
    }
    lone_.clear();
  }

  std::mutex mutex_;
  const pid_t pid_ = ::getpid();
  bool exiting_ = false;
  std::vector<Lone> lone_;
};

}  // namespace

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<Clock> clock, bool ownThread)
    : label_(std::move(label)), clock_(std::move(clock)), state_(std::make_shared<State>(label_)) {
  if (ownThread) worker_ = std::thread([state = state_] { state->workerLoop(); });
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

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (!worker_.joinable()) return;
  // The last reference may be dropped by one of the queue's own blocks; the worker
  // then finishes the queued blocks on its own, holding only the shared state.
  if (worker_.get_id() == std::this_thread::get_id()) {
    LoneWorkers::instance().adopt(std::move(worker_), [state = state_](auto deadline) {
      std::unique_lock lock(state->mutex);
      return state->changed.wait_until(lock, deadline, [&] { return state->workerEnded; });
    });
  } else {
    worker_.join();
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
