#include "quillet/network/tests/CaptivePortalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/runtime/FdIo.h"

namespace quillet::testing {

CaptivePortalServer::CaptivePortalServer()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback server could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CaptivePortalServer::~CaptivePortalServer() {
  stopping_ = true;
  release();
  thread_.join();
}

std::string CaptivePortalServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/detect";
}

void CaptivePortalServer::answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
}

void CaptivePortalServer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void CaptivePortalServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void CaptivePortalServer::serve() {
  while (!stopping_) {
    pollfd ready{listener_.get(), POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) handle(connection.get());
  }
}

void CaptivePortalServer::handle(int connection) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::read(connection, buffer, sizeof(buffer));
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  ++requests_;
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_ || stopping_; });
  if (stopping_) return;
  const std::string response =
      "HTTP/1.1 " + std::to_string(status_) + " Scripted\r\n" +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
      "\r\nConnection: close\r\n\r\n" + body_;
  lock.unlock();
  (void)platform::sendAll(connection, response);
}

}  // namespace quillet::testing
