#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/frameworks/URLSessionNetworking/CurlTransfer.h"
#include "platform/frameworks/URLSessionNetworking/RequestScheduler.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/OwnedThread.h"

namespace platform::urlsession {

// Runs transfers on one libcurl multi handle, from one thread of its own that lives only
// while there is a transfer to run: however many requests come, they take that thread and
// the scheduler's slots, and the rest wait their turn. A request's time limit counts from
// its start() on the clock, whether it waits or runs, so no caller waits longer than the
// limit it was given.
class TransferEngine {
 public:
  using Id = RequestScheduler::Id;
  // Runs once, on the engine's thread, with no lock of the engine held. It must not block:
  // every other transfer waits while it runs. The engine drops it as soon as it returns; a
  // caller's queue whose last reference it held then ends without the thread waiting for
  // the queue's blocks.
  using Completion = std::function<void(Result<HttpResponse> result)>;

  // The longest the thread sleeps without a look at its transfers while nothing wakes it.
  static constexpr std::chrono::milliseconds kLongestPoll{1000};

  // `longestPoll` is for tests: made long, it shows that nothing waits for it.
  TransferEngine(RequestScheduler::Limits limits, std::shared_ptr<Clock> clock,
                 std::chrono::milliseconds longestPoll = kLongestPoll);
  // Ends the transfers left, each with the cancelled error, and waits for the thread.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  Id start(std::unique_ptr<CurlTransfer> transfer, std::chrono::milliseconds timeLimit,
           Completion completion);
  // Ends a transfer, waiting or running, with the cancelled error; a no-op for one that
  // has completed.
  void cancel(Id id);

  static Error timedOutError(std::chrono::milliseconds timeLimit);
  static Error cancelledError();

 private:
  struct State;

  // The thread's loop; it owns a reference to the state and outlives the engine when the
  // engine is destroyed from one of its own completions.
  static void run(const std::shared_ptr<State>& state);

  const std::shared_ptr<State> state_;
  // Guarded by the state's mutex.
  OwnedThread thread_;
};

}  // namespace platform::urlsession
