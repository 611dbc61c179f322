#include "platform/webkit/testing/LoopbackPageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/runtime/FdIo.h"

namespace platform::webkit::testing {
namespace {

std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%zx", value);
  return text;
}

}  // namespace

LoopbackPageServer::LoopbackPageServer()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback page server could not listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  stopping_ = true;
  thread_.join();
}

std::string LoopbackPageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPageServer::answer(int status, std::string body, bool chunked) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  chunked_ = chunked;
}

void LoopbackPageServer::serve() {
  while (!stopping_) {
    pollfd ready{listener_.get(), POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) handle(connection.get());
  }
}

void LoopbackPageServer::handle(int connection) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::read(connection, buffer, sizeof(buffer));
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  ++requests_;
  std::string response;
  {
    std::lock_guard lock(mutex_);
    response = "HTTP/1.1 " + std::to_string(status_) + " Scripted\r\nContent-Type: text/html\r\n";
    if (chunked_) {
      response += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      if (!body_.empty()) response += hex(body_.size()) + "\r\n" + body_ + "\r\n";
      response += "0\r\n\r\n";
    } else {
      response += "Content-Length: " + std::to_string(body_.size()) +
                  "\r\nConnection: close\r\n\r\n" + body_;
    }
  }
  (void)sendAll(connection, response);
}

}  // namespace platform::webkit::testing
