/*
 * Splits what arrives on a descriptor into lines. waitAndRead() polls, then appends one read of at
 * most kChunk bytes to pending_. nextLine() cuts the first whole line off the front, so callers
 * drain nextLine() before reading again.
 */
#include "quillet/xpc/tests/support/MainAppDoubleInput.h"

#include <poll.h>

#include <utility>

#include "platform/runtime/FdIo.h"

namespace quillet::testing {

namespace {
// What one read takes at most.
constexpr std::size_t kChunk = 4096;
}  // namespace

MainAppDoubleInput::MainAppDoubleInput(int fd) : fd_(fd) {}

std::optional<std::string> MainAppDoubleInput::nextLine() {
  const auto end = pending_.find('\n');
  if (end != std::string::npos) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }
  // Once input has ended, a trailing fragment with no newline is handed out as the last line. The
  // exchange leaves pending_ empty, so ended() turns true.
  if (atEnd_ && !pending_.empty()) return std::exchange(pending_, {});
  return std::nullopt;
}

void MainAppDoubleInput::waitAndRead(std::chrono::milliseconds timeout) {
  if (atEnd_) return;
  pollfd readable{fd_, POLLIN, 0};
  // A timeout or a failed poll returns with nothing read and atEnd_ unchanged, so the caller
  // simply polls again.
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return;
  char chunk[kChunk];
  const auto got = platform::readSome(fd_, chunk, sizeof chunk);
  // A zero-byte read is end of file, and a read error is treated the same way.
  if (!got || got.value() == 0) {
    atEnd_ = true;
    return;
  }
  pending_.append(chunk, got.value());
}

}  // namespace quillet::testing
