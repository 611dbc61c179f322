#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform {

// A one-shot or repeating timer of a run loop (a serial queue, usually the main
// queue): its block runs on that queue each time the interval has passed on the
// queue's clock.
//
// While it is valid and scheduled, the run loop keeps the timer (and so its block)
// alive, also when nobody else holds it. A one-shot timer invalidates itself after
// its one call; invalidate() stops either kind and releases the block at once.
// A repeating timer keeps its rhythm: each firing is due one interval after the last
// one was due, however late the queue ran it.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  // A timer that runs nothing until schedule() adds it to a run loop. An interval of
  // zero or less stands for the shortest one, 0.1 ms.
  static std::shared_ptr<Timer> create(Clock::Duration interval, bool repeats, Block block);
  // A timer already added to `queue`; without a queue, to the queue the caller runs on,
  // or to the main queue when the caller runs on none.
  static std::shared_ptr<Timer> scheduled(Clock::Duration interval, bool repeats, Block block,
                                          std::shared_ptr<DispatchQueue> queue = nullptr);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Adds the timer to `queue`: the first call comes one interval later. A timer is
  // scheduled once; later calls, and calls on an invalidated timer, do nothing.
  void schedule(const std::shared_ptr<DispatchQueue>& queue);
  void invalidate();
  bool isValid() const;

  Clock::Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }

 private:
  Timer(Clock::Duration interval, bool repeats, Block block);

  // Called by the clock when the timer falls due; `deadline` is the due time.
  void fallDue(Clock::TimePoint deadline);
  void runBlock();
  void armLocked(Clock::TimePoint deadline);

  const Clock::Duration interval_;
  const bool repeats_;

  mutable std::mutex mutex_;
  // Shared so that a call in progress keeps the block alive across an invalidate().
  std::shared_ptr<const Block> block_;
  bool valid_ = true;
  bool scheduled_ = false;
  std::shared_ptr<DispatchQueue> queue_;
  Clock::TimerId pendingId_ = 0;  // the clock's call for the next firing; 0 when none
};

}  // namespace platform
