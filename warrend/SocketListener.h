#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Connection.h"

namespace warrend {

// The listening local socket of the service. Each accepted client becomes a
// participant made by the factory (the daemon's request connection) and is resumed.
class SocketListener final : public Connection {
 public:
  // Longest socket path the service accepts, in bytes, without the terminating zero.
  static constexpr std::size_t kMaxPathLength = 103;
  static constexpr int kBacklog = 8;

  // Makes the participant for an accepted client. On success the participant owns
  // `fd`; a factory that returns null leaves it to the listener to close.
  using ConnectionFactory = std::function<std::shared_ptr<Connection>(ConnectionLoop&, int fd)>;

  // Removes any file at `socketPath`, binds a non-blocking stream socket there with
  // the file mode `mode` and listens; ends the process when any step fails.
  static std::shared_ptr<SocketListener> create(ConnectionLoop& loop, const std::string& socketPath,
                                                mode_t mode, ConnectionFactory factory);
  ~SocketListener() override;

  // Accepts one connection.
  void read() override;
  // The listener never asks to write.
  void write() override {}
  // Removes the socket file, then closes as every participant does.
  void close() override;

  std::string socketPath() const;

 private:
  SocketListener(ConnectionLoop& loop, int fd, std::string socketPath, ConnectionFactory factory);
  void removeSocketFile();

  mutable std::mutex pathMutex_;
  std::string socketPath_;
  const ConnectionFactory factory_;
};

}  // namespace warrend
