#pragma once

#include "platform/runtime/Errno.h"
#include "platform/runtime/Result.h"

namespace platform {

// Wakes a thread that waits in poll(): the thread watches readFd() and drains it once
// it is readable; any thread wakes it with wake(). Both ends are non-blocking and
// close-on-exec, so neither call ever blocks: wakes that come while the pipe is full
// merge into the ones already in it.
class WakeupPipe {
 public:
  static Result<WakeupPipe> create();

  WakeupPipe(WakeupPipe&&) noexcept = default;
  WakeupPipe& operator=(WakeupPipe&&) noexcept = default;
  WakeupPipe(const WakeupPipe&) = delete;
  WakeupPipe& operator=(const WakeupPipe&) = delete;

  int readFd() const { return readEnd_.get(); }
  // Safe from any thread, any number of times.
  void wake() const noexcept;
  // Empties the pipe, so poll() waits again until the next wake().
  void drain() const noexcept;

 private:
  WakeupPipe(UniqueFd readEnd, UniqueFd writeEnd)
      : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {}

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
};

}  // namespace platform
