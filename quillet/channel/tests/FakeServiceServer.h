#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/serviceframe/FrameDecoder.h"
#include "hlmsg.pb.h"
#include "platform/runtime/Errno.h"

namespace quillet::testing {

// A scripted daemon on a unix socket: it accepts the agent's connection and lets the
// test read the framed requests and write whatever bytes it likes back.
class FakeServiceServer {
 public:
  static constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(20);

  // Listens on `socketPath` (replacing a file left there).
  explicit FakeServiceServer(std::string socketPath);
  ~FakeServiceServer();
  FakeServiceServer(const FakeServiceServer&) = delete;
  FakeServiceServer& operator=(const FakeServiceServer&) = delete;

  // Takes the next connection, replacing the current one.
  bool accept(std::chrono::milliseconds limit = kLimit);
  // The next framed request of the current connection.
  std::optional<HlmMsg> receive(std::chrono::milliseconds limit = kLimit);
  // True when bytes from the agent wait to be read, within `limit`; reads nothing.
  bool waitForIncoming(std::chrono::milliseconds limit = kLimit) const;
  // True when the agent closed the current connection within `limit`.
  bool waitForClose(std::chrono::milliseconds limit = kLimit);

  void sendRaw(std::string_view bytes) const;
  void send(const HlmMsg& message) const;
  // A successful (or, after `fill`, failed) reply to `request`.
  void reply(const HlmMsg& request, const std::function<void(HlmMsg&)>& fill = {}) const;
  void closeConnection();

  // One frame around `payload`, with the length it announces (the payload's own by default).
  static std::string frame(std::string_view payload, std::optional<std::uint32_t> length = {});

 private:
  const std::string socketPath_;
  platform::UniqueFd listener_;
  platform::UniqueFd connection_;
  // The frames of the current connection; none without one.
  std::optional<common::FrameDecoder> decoder_;
};

}  // namespace quillet::testing
