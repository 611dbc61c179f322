/*
 * Serves the same scripted response to every request. `answer` replaces it under the mutex, and
 * `respond` copies it under the mutex on the server's side.
 */
#include "platform/webkit/testing/LoopbackPageServer.h"

#include <utility>

namespace platform::webkit::testing {

LoopbackPageServer::LoopbackPageServer()
    : server_([this](const platform::testing::HttpRequest&) { return respond(); }) {
  response_.contentType = "text/html";
}

std::string LoopbackPageServer::url(const std::string& path) const { return server_.base() + path; }

void LoopbackPageServer::answer(int status, std::string body, bool chunked) {
  std::lock_guard lock(mutex_);
  response_.status = status;
  response_.body = std::move(body);
  response_.chunked = chunked;
}

platform::testing::HttpResponse LoopbackPageServer::respond() {
  // The counter is atomic and needs no lock; it counts the request before the response is read.
  ++requests_;
  std::lock_guard lock(mutex_);
  // Returned by value, so a later `answer` cannot change a response already handed out.
  return response_;
}

}  // namespace platform::webkit::testing
