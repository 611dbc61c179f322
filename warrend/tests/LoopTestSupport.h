#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/serviceframe/FrameDecoder.h"
#include "common/serviceframe/ServiceFrame.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "warrend/ConnectionLoop.h"

namespace warrend::testing {

// Two connected stream sockets; both invalid when none could be made.
inline std::pair<platform::UniqueFd, platform::UniqueFd> socketPair() {
  auto pair = platform::localSocketPair(platform::SocketType::stream);
  if (!pair) return {};
  return pair.take();
}

// One pass that cannot block: the wake-up byte makes poll() return at once.
inline void pass(ConnectionLoop& loop) {
  loop.wakeup();
  loop.runPass();
}

inline std::string frame(const std::string& payload) {
  return common::ServiceFrame::frame(payload);
}

inline void writeAll(int fd, const std::string& bytes) {
  [[maybe_unused]] const auto error = platform::writeAll(fd, bytes);
}

// Reads what is available now without blocking.
inline std::string readAvailable(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The payload of the next frame from a loop that runs on its own thread; nothing when
// none arrives within ten seconds of real time (a fault, never a delay a test waits out).
inline std::optional<std::string> receivePayload(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  common::FrameDecoder decoder;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
      return std::nullopt;
    }
    const std::span<char> space = decoder.receiveSpace();
    const auto count = platform::readSome(fd, space.data(), space.size());
    if (!count || count.value() == 0) return std::nullopt;
    switch (decoder.commit(count.value())) {
      case common::FrameDecoder::Status::needMore:
        break;
      case common::FrameDecoder::Status::payloadReady:
        return decoder.takePayload();
      default:
        return std::nullopt;
    }
  }
}

}  // namespace warrend::testing
