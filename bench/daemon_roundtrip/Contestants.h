#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bench/daemon_roundtrip/ChildProcess.h"
#include "bench/daemon_roundtrip/PingClient.h"
#include "bench/daemon_roundtrip/ThreadEchoServer.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace bench {

// The servers a ping is timed against, started once for the whole program, each with its
// pool of client connections: the daemon (its built program under a temporary root), the
// fair echo and the bare server (this program started again with kServeOption, one
// process each, answering with a reply as long as the daemon's), and the in-process
// thread-per-client echo. Each pool starts with the one connection that proved its server
// up (and, for the daemon, measured its reply).
class Contestants {
 public:
  // `--serve fair-echo|bare-loop <socket path> <reply size>` makes this program a
  // baseline server.
  static constexpr const char* kServeOption = "--serve";
  static constexpr const char* kFairEcho = "fair-echo";
  static constexpr const char* kBareLoop = "bare-loop";

  // The daemon's ping request, framed.
  static const std::string& pingRequest();

  // Starts everything; `self` is this program. Whatever failed is named in error().
  explicit Contestants(const std::string& self);
  Contestants(const Contestants&) = delete;
  Contestants& operator=(const Contestants&) = delete;

  const std::string& error() const { return error_; }
  ClientPool& daemon() { return daemon_; }
  ClientPool& fairEcho() { return fairEcho_; }
  ClientPool& bareLoop() { return bareLoop_; }
  ClientPool& threadEcho() { return threadEcho_; }

 private:
  void startBaseline(const std::string& self, const char* kind, std::size_t replySize,
                     std::optional<ChildProcess>& process, ClientPool& pool);
  std::string socketPath(const char* name) const;

  // Holds the daemon's root and every socket; it outlives the servers.
  platform::testing::TemporaryDirectory folder_;
  std::optional<ChildProcess> daemonProcess_;
  std::optional<ChildProcess> fairEchoProcess_;
  std::optional<ChildProcess> bareLoopProcess_;
  std::unique_ptr<ThreadEchoServer> threadEchoServer_;
  ClientPool daemon_;
  ClientPool fairEcho_;
  ClientPool bareLoop_;
  ClientPool threadEcho_;
  std::string error_;
};

}  // namespace bench
