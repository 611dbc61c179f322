#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Errno.h"
#include "platform/runtime/WakeupPipe.h"

namespace bench {

// The baseline that keeps the daemon's loop rules with none of its code, in a process of
// its own. One thread; every pass polls a control pipe, the listener and every client,
// asking for write readiness only where a reply waits. A ready participant gets one call:
// the listener one accept, a client one receive of the rest of the header or payload
// under way and then, if it was polled for writing, one send of the rest of its reply.
// So a request is read in two passes and its reply, made when the payload is complete,
// leaves in a third, as the daemon's does. Its figures are the floor those rules set.
class BareLoopServer {
 public:
  // Longest payload a client may announce; the daemon's bound for peers that may only ping.
  static constexpr std::size_t kMaxPayload = 64 * 1024;

  // `listener` is a non-blocking listening socket.
  BareLoopServer(platform::UniqueFd listener, platform::WakeupPipe control, std::size_t replySize);

  // Serves until polling fails; returns the exit status.
  int run();

 private:
  struct Client {
    platform::UniqueFd fd;
    std::array<char, 8> header{};
    std::size_t filled = 0;  // of the header, or of the payload once the header is read
    bool inPayload = false;
    std::size_t payloadLength = 0;
    std::vector<char> payload = std::vector<char>(kMaxPayload);
    std::size_t repliesWaiting = 0;
    std::size_t replySent = 0;  // of the reply under way
    bool open = true;
  };

  void layOutPollSet();
  void accept();
  void receiveOnce(Client& client);
  void sendOnce(Client& client);

  platform::UniqueFd listener_;
  const platform::WakeupPipe control_;
  const std::string reply_;
  std::vector<std::unique_ptr<Client>> clients_;
  // The control pipe, the listener, then one entry per client; laid out again only when
  // the clients change.
  std::vector<pollfd> pollSet_;
  bool clientsChanged_ = true;
};

}  // namespace bench
