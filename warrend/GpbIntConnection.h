#pragma once

#include <memory>
#include <optional>
#include <string>

#include "GpbConnection.h"
#include "runtime/Clock.h"

class HlmMsg;

namespace warrend {

// The daemon's request connection: parses each frame as one envelope, runs the
// handler of its opcode and answers with exactly one reply (none for a frame that
// is not a well-formed request).
class GpbIntConnection : public GpbConnection {
 public:
  static std::shared_ptr<GpbIntConnection> create(ConnectionLoop& loop, int fd,
                                                  std::shared_ptr<platform::Clock> clock);

  // Sets `error` on the reply when given, serializes it and queues it. Any thread.
  void send(HlmMsg& reply, const std::optional<std::string>& error);
  using GpbConnection::send;

 protected:
  GpbIntConnection(ConnectionLoop& loop, int fd, std::shared_ptr<platform::Clock> clock);
  void processMsg(const std::uint8_t* data, std::size_t length) override;

 private:
  const std::shared_ptr<platform::Clock> clock_;
};

}  // namespace warrend
