/*
 * Echoes bytes back with one blocking worker thread per client, started by an acceptor thread; the
 * destructor stops the acceptor first and then the workers.
 */
#include "bench/daemon_roundtrip/ThreadEchoServer.h"

#include <sys/socket.h>

#include <array>
#include <string_view>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace bench {

ThreadEchoServer::ThreadEchoServer(std::string socketPath) : socketPath_(std::move(socketPath)) {
  auto bound = platform::bindLocalSocket(socketPath_, platform::SocketType::stream, 0600);
  // A failed bind leaves no listener and starts no thread, which listening() reports.
  if (!bound) return;
  listener_ = bound.take();
  acceptor_ = std::thread([this] { acceptClients(); });
}

ThreadEchoServer::~ThreadEchoServer() {
  if (!listener_) return;
  ::shutdown(listener_.get(), SHUT_RDWR);
  // Shutting the listener down first makes the blocking accept fail, so the acceptor returns and
  // this join ends.
  acceptor_.join();
  std::lock_guard lock(mutex_);
  // Shutting each client down ends its worker's blocking read, so every join below returns.
  for (const auto& client : clients_) ::shutdown(client.get(), SHUT_RDWR);
  for (auto& worker : workers_) worker.join();
}

void ThreadEchoServer::acceptClients() {
  for (;;) {
    auto accepted = platform::acceptConnection(listener_.get(), /*nonBlocking=*/false);
    if (!accepted) return;
    std::lock_guard lock(mutex_);
    // The worker keeps the bare descriptor, while clients_ owns it.
    const int fd = accepted.value().get();
    clients_.push_back(accepted.take());
    workers_.emplace_back([fd] {
      std::array<char, 4096> buffer;
      for (;;) {
        const auto received = platform::readSome(fd, buffer.data(), buffer.size());
        if (!received || received.value() == 0) return;
        if (platform::sendAll(fd, std::string_view(buffer.data(), received.value()))) return;
      }
    });
  }
}

}  // namespace bench
