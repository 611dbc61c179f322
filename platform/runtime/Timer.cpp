/*
 * Drives a Timer through the clock of its queue. schedule arms the first clock call. fallDue runs
 * on the clock when the timer is due, re-arms a repeating timer and posts runBlock to the queue.
 * invalidate cancels the pending call and lets go of the block and the queue. All state sits under
 * mutex_, but the block runs without it.
 */
#include "platform/runtime/Timer.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

constexpr Clock::Duration kShortestInterval = std::chrono::microseconds(100);

}  // namespace

// Intervals below 100 microseconds, zero and negative ones included, become 100 microseconds.
Timer::Timer(Clock::Duration interval, bool repeats, Block block)
    : interval_(std::max(interval, kShortestInterval)),
      repeats_(repeats),
      block_(std::make_shared<const Block>(std::move(block))) {}

std::shared_ptr<Timer> Timer::create(Clock::Duration interval, bool repeats, Block block) {
  // The constructor is private, so make_shared cannot reach it. The timer must live in a
  // shared_ptr for shared_from_this to work.
  return std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(block)));
}

std::shared_ptr<Timer> Timer::scheduled(Clock::Duration interval, bool repeats, Block block,
                                        std::shared_ptr<DispatchQueue> queue) {
  if (!queue) queue = DispatchQueue::current();
  if (!queue) queue = DispatchQueue::main();
  auto timer = create(interval, repeats, std::move(block));
  timer->schedule(queue);
  return timer;
}

void Timer::schedule(const std::shared_ptr<DispatchQueue>& queue) {
  std::lock_guard lock(mutex_);
  // Only the first call with a queue, on a valid timer, arms it.
  if (!valid_ || scheduled_ || !queue) return;
  scheduled_ = true;
  queue_ = queue;
  armLocked(queue_->clock()->now() + interval_);
}

// Requires mutex_ to be held and queue_ to be set.
void Timer::armLocked(Clock::TimePoint deadline) {
  // The clock's pending call holds the timer: the run loop keeps its timers.
  pendingId_ = queue_->clock()->schedule(
      deadline, [self = shared_from_this(), deadline] { self->fallDue(deadline); });
}

void Timer::fallDue(Clock::TimePoint deadline) {
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    pendingId_ = 0;
    // The next due time counts from this deadline, not from now. With a 10 ms interval, a timer
    // due at 100 and fired at 107 is next due at 110.
    if (repeats_) armLocked(deadline + interval_);
    queue = queue_;
  }
  // Posted outside the lock, so the block runs on the timer's queue and not on the clock's thread.
  queue->async([self = shared_from_this()] { self->runBlock(); });
}

void Timer::runBlock() {
  std::shared_ptr<const Block> block;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    // The local copy keeps the block alive if the block invalidates its own timer. The lock is
    // released before the call, so the block may call invalidate or isValid.
    block = block_;
  }
  (*block)(*this);
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  // Cancelling the clock's call may drop the last other reference to this timer.
  const std::shared_ptr<Timer> self = shared_from_this();
  std::shared_ptr<const Block> released;
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    released = std::move(block_);
    queue = std::move(queue_);
    // pendingId_ is zero while no clock call is waiting, for example after a one-shot timer has
    // fired.
    if (pendingId_ != 0) queue->clock()->cancel(std::exchange(pendingId_, 0));
  }
  // `released` and `queue` go here, outside the lock: the block's captures may call back.
}

bool Timer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

}  // namespace platform
