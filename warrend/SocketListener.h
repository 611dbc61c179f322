#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Clock.h"
#include "warrend/Connection.h"

namespace warrend {

// The listening local socket of the service. Each accepted client becomes a
// participant made by the factory (the daemon's request connection) and is resumed.
//
// The socket is open to every local user, so no one user other than the superuser may
// hold more than a bounded number of connections; and when the process runs out of
// descriptors the listener stops accepting for a moment instead of spinning on a
// client it cannot take.
class SocketListener final : public Connection {
 public:
  // Longest socket path the service accepts, in bytes, without the terminating zero.
  static constexpr std::size_t kMaxPathLength = 103;
  static constexpr int kBacklog = 8;
  // An agent holds one connection; the rest leaves room for tools and benchmarks while
  // keeping any one user from taking the descriptors everyone else needs.
  static constexpr std::size_t kMaxConnectionsPerUser = 64;
  // How long accepting stops after accept() found no descriptor free: the client stays
  // queued, and asking again at once would only spin.
  static constexpr auto kDescriptorShortagePause = std::chrono::milliseconds(250);

  // Makes the participant for an accepted client. On success the participant owns
  // `fd`; a factory that returns null leaves it to the listener to close.
  using ConnectionFactory = std::function<std::shared_ptr<Connection>(ConnectionLoop&, int fd)>;

  // Removes any file at `socketPath`, binds a non-blocking stream socket there with
  // the file mode `mode` and listens; ends the process when any step fails. `clock`
  // times the pause after a shortage of descriptors.
  static std::shared_ptr<SocketListener> create(
      ConnectionLoop& loop, const std::string& socketPath, mode_t mode, ConnectionFactory factory,
      std::shared_ptr<platform::Clock> clock = platform::Clock::system(),
      std::size_t maxConnectionsPerUser = kMaxConnectionsPerUser);
  ~SocketListener() override;

  // Accepts one connection, or refuses it when its user holds as many as allowed.
  void read() override;
  // False while accepting is paused.
  bool wantRead() const override { return !paused_.load(); }
  // The listener never asks to write.
  void write() override {}
  // Removes the socket file, then closes as every participant does.
  void close() override;

  std::string socketPath() const;

 private:
  // The open connections of one user; entries whose connection closed are pruned as
  // the user connects again.
  struct UserConnections {
    std::vector<std::weak_ptr<Connection>> open;
    bool refusalLogged = false;  // one line per run of refusals, not one per attempt
  };

  SocketListener(ConnectionLoop& loop, int fd, std::string socketPath, ConnectionFactory factory,
                 std::shared_ptr<platform::Clock> clock, std::size_t maxConnectionsPerUser);
  void removeSocketFile();
  // Whether the user may open one more connection (the superuser always may); the
  // first refusal of a run is logged.
  bool hasRoomFor(uid_t uid);
  // Counts `connection` against its user until it closes.
  void track(uid_t uid, const std::shared_ptr<Connection>& connection);
  void pauseAccepting();

  mutable std::mutex pathMutex_;
  std::string socketPath_;
  const ConnectionFactory factory_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::size_t maxConnectionsPerUser_;
  // Set on the loop thread, cleared by the clock.
  std::atomic<bool> paused_{false};
  // Loop thread only.
  std::unordered_map<uid_t, UserConnections> connectionsByUser_;
};

}  // namespace warrend
