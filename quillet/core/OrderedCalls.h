#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quillet {

// Calls that an object decides under its own lock and makes after releasing it, so
// that it never calls out, publishes or posts while holding the lock, and yet its
// calls keep the order in which it decided them.
//
// add() may be called with the owner's lock held; it only queues. run() must be called
// with no lock held: it makes the queued calls one at a time, oldest first, under no
// lock. When another thread is already making calls (or this thread is, further up its
// stack), run() leaves the new calls to that run and returns at once; every call added
// before a run ends is made by it.
class OrderedCalls {
 public:
  using Call = std::function<void()>;

  void add(Call call);
  void run();

 private:
  std::mutex mutex_;  // guards the queue and the flag only, never held during a call
  std::deque<Call> calls_;
  bool running_ = false;
};

}  // namespace quillet
