#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// A thread that can also be waited for until a deadline, or reaped only if it has
// ended, where std::thread can only wait for ever. The wait covers the whole end of
// the thread, its thread-local destructors included. Like std::thread, it must be
// joined or detached before it is destroyed.
class JoinableThread {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  JoinableThread() = default;
  // Runs `body` on a new thread; throws std::system_error if none can be started.
  explicit JoinableThread(std::function<void()> body);
  JoinableThread(JoinableThread&& other) noexcept;
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  // Ends the process if the thread was neither joined nor detached.
  ~JoinableThread();

  bool joinable() const { return handle_.has_value(); }
  // True on the thread itself.
  bool isCurrent() const;

  void join();
  // Waits until `deadline` for the thread to end; true once it ended and was joined.
  bool joinBy(Deadline deadline);
  // Joins the thread only if it has already ended; never waits.
  bool tryJoin();
  void detach();

 private:
  std::optional<pthread_t> handle_;
};

}  // namespace platform
