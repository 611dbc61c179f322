/*
 * Serves the test host from its own thread in a poll loop over the wake pipe and the listener.
 * While held, the listener is not watched, so connections wait in the backlog. Each accepted
 * connection is read up to the end of its header, answered with one fixed response, and closed
 * when its descriptor leaves scope. The destructor and release() set a flag first and then wake
 * the pipe, so the blocked poll sees the change.
 */
#include "platform/frameworks/URLSessionNetworking/testing/AnsweringServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

namespace platform::urlsession::testing {

AnsweringServer::AnsweringServer(bool held)
    : wake_(WakeupPipe::create().take()), held_(held), thread_([this] { serve(); }) {}

AnsweringServer::~AnsweringServer() {
  stopping_ = true;
  wake_.wake();
  thread_.join();
}

std::string AnsweringServer::url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/answer";
}

void AnsweringServer::release() {
  held_ = false;
  wake_.wake();
}

void AnsweringServer::serve() {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                             "\r\nConnection: close\r\n\r\n" + std::string(kBody);
  while (!stopping_) {
    std::array<pollfd, 2> watched{
        {{wake_.readFd(), POLLIN, 0}, {listener_.fd(), static_cast<short>(held_ ? 0 : POLLIN), 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    // Drained on every pass, so one wake does not keep poll returning at once.
    wake_.drain();
    if (held_ || !(watched[1].revents & POLLIN)) continue;
    const UniqueFd connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection || !readRequest(connection.get())) continue;
    // A client that went away meanwhile has no answer to miss.
    (void)sendAll(connection.get(), answer);
  }
}

bool AnsweringServer::readRequest(int connection) const {
  std::string received;
  while (received.find("\r\n\r\n") == std::string::npos) {
    std::array<pollfd, 2> watched{{{wake_.readFd(), POLLIN, 0}, {connection, POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    // Checked after every poll, so a stop ends a read from a client that never finishes its
    // header.
    if (stopping_) return false;
    if (!(watched[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace platform::urlsession::testing
