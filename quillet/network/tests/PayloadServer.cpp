/*
 * Runs a minimal HTTP responder on a loopback port for tests. The constructor binds a
 * kernel-chosen port, listens, and then starts a thread running serve(). serve polls the listener
 * so that it can notice stopping_, and it handles one accepted connection at a time through
 * answer. answer reads up to the blank line that ends the headers, records the first line under
 * mutex_, sends bodySize_ 'x' bytes, and closes the connection. The destructor sets stopping_ and
 * joins the thread.
 */
#include "quillet/network/tests/PayloadServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::network::testing {
namespace {

// The address is zeroed, so sin_port is 0 and the kernel picks a free port. getsockname then reads
// that port back in network byte order, and it is converted before being stored in the
// out-parameter.
platform::UniqueFd boundLoopbackSocket(std::uint16_t& port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

PayloadServer::PayloadServer(std::size_t bodySize) : bodySize_(bodySize) {
  listener_ = boundLoopbackSocket(port_);
  ::listen(listener_.get(), 16);
  // The thread starts last, so listener_ and port_ are already set when serve reads them.
  thread_ = std::thread([this] { serve(); });
}

PayloadServer::~PayloadServer() {
  stopping_ = true;
  // serve checks stopping_ at least every 20 ms, so the join returns once any connection being
  // answered is done.
  thread_.join();
}

std::uint16_t PayloadServer::closedPort() {
  std::uint16_t port = 0;
  // The returned descriptor is a temporary that is closed at the end of this statement, so nothing
  // listens on the port that was read back.
  boundLoopbackSocket(port);  // closed again at once
  return port;
}

std::vector<std::string> PayloadServer::requestLines() const {
  std::lock_guard lock(mutex_);
  return requestLines_;
}

void PayloadServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    // A timeout or a poll error loops back to recheck stopping_.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) answer(connection);
  }
}

void PayloadServer::answer(const platform::UniqueFd& connection) {
  std::string request;
  char buffer[4096];
  // Only the headers are read; any request body is ignored. If the peer closes or errors first, no
  // line is recorded and nothing is sent.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::read(connection.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard lock(mutex_);
    // Only the request line is kept, such as "POST /payload10MB.bin HTTP/1.1".
    requestLines_.push_back(request.substr(0, request.find("\r\n")));
  }
  // With a bodySize_ of 1024, the header says "Content-Length: 1024" and 1024 'x' bytes follow.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize_) +
                               "\r\nConnection: close\r\n\r\n" + std::string(bodySize_, 'x');
  std::size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t wrote =
        ::send(connection.get(), response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace quillet::network::testing
