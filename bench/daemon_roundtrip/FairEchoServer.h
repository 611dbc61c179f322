#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Errno.h"

namespace bench {

// The fair baseline: what any single-threaded local server does, in a process of its
// own. One thread polls the listener and every client; a readable client's bytes are
// taken in one receive, and every whole request frame among them is answered in the
// same pass with a frame as long as the daemon's reply.
class FairEchoServer {
 public:
  // `listener` is a non-blocking listening socket.
  FairEchoServer(platform::UniqueFd listener, std::size_t replySize);

  // Serves until polling fails; returns the exit status.
  int run();

 private:
  struct Client {
    platform::UniqueFd fd;
    std::array<char, 4096> received{};
    std::size_t receivedBytes = 0;
    std::string unsent;  // replies not yet taken by the socket
    bool open = true;
  };

  void accept();
  void receive(Client& client);
  void sendWaiting(Client& client);
  void layOutPollSet();

  platform::UniqueFd listener_;
  const std::string reply_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<pollfd> pollSet_;  // the listener, then one entry per client
  bool clientsChanged_ = true;
};

}  // namespace bench
