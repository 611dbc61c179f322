/*
 * Makes a non-blocking, close-on-exec pipe pair. wake writes one byte to the write end, and drain
 * reads the read end until nothing is left.
 */
#include "platform/runtime/WakeupPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Result<WakeupPipe> WakeupPipe::create() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return Error::posixCall("pipe2", errno);
  return WakeupPipe(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

void WakeupPipe::wake() const noexcept {
  const char byte = 'w';
  // EAGAIN: the pipe is full, so the reader wakes anyway.
  [[maybe_unused]] const ssize_t ignored =
      retryOnEintr([&] { return ::write(writeEnd_.get(), &byte, 1); });
}

void WakeupPipe::drain() const noexcept {
  char buffer[256];
  // The loop stops on end of file or on an error. On this non-blocking end, an empty pipe gives an
  // error rather than blocking.
  while (retryOnEintr([&] { return ::read(readEnd_.get(), buffer, sizeof buffer); }) > 0) {
  }
}

}  // namespace platform
