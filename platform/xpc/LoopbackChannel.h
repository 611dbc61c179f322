#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/xpc/Channel.h"

namespace platform::xpc {

// The two ends of a channel inside one process, for tests: what one end sends is handed
// to the other's sink on the sender's thread (kept until the other end starts). Having
// no stream to stop reading, it holds no sender back.
class LoopbackChannel : public Channel {
 public:
  static std::pair<std::unique_ptr<LoopbackChannel>, std::unique_ptr<LoopbackChannel>> makePair();
  ~LoopbackChannel() override;
  LoopbackChannel(const LoopbackChannel&) = delete;
  LoopbackChannel& operator=(const LoopbackChannel&) = delete;

  void start(Sink sink) override;
  void payloadHandled() override {}
  void send(std::string payload) override;
  void close() override;

 private:
  struct End {
    std::optional<Sink> sink;
    // Received before start().
    std::deque<std::string> inbox;
    bool started = false;
    bool closed = false;
    // The other end closed before this one started.
    bool peerClosed = false;
  };
  // Both ends, under one mutex; sinks are called with it held, which is safe as they
  // only hand the news on.
  struct Shared {
    std::mutex mutex;
    std::array<End, 2> ends;
  };

  LoopbackChannel(std::shared_ptr<Shared> shared, int side)
      : shared_(std::move(shared)), side_(side) {}

  const std::shared_ptr<Shared> shared_;
  const int side_;
};

}  // namespace platform::xpc
