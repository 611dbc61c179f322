#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Errno.h"

namespace bench {

// The first baseline: in this process, one blocking thread per client that sends back
// whatever it receives at once, with no framing and no parsing; its reply is the
// request itself. The physical limit of a local socket more than a fair rival: it
// neither polls nor shares a thread between clients.
class ThreadEchoServer {
 public:
  explicit ThreadEchoServer(std::string socketPath);
  ~ThreadEchoServer();
  ThreadEchoServer(const ThreadEchoServer&) = delete;
  ThreadEchoServer& operator=(const ThreadEchoServer&) = delete;

  bool listening() const { return listener_.valid(); }

 private:
  void acceptClients();

  const std::string socketPath_;
  platform::UniqueFd listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  // Closed only after every worker ended, so no worker ever reads a reused descriptor.
  std::vector<platform::UniqueFd> clients_;
  std::vector<std::thread> workers_;
};

}  // namespace bench
