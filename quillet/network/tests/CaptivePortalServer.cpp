/*
 * Implements the scripted loopback server: every request goes through respond, which counts it and
 * then waits under the mutex while the server is held. answer, hold and release change that state
 * under the same mutex, and release and the destructor wake any waiting request.
 */
#include "quillet/network/tests/CaptivePortalServer.h"

#include <utility>

namespace quillet::testing {

CaptivePortalServer::CaptivePortalServer()
    : server_([this](const platform::testing::HttpRequest&) { return respond(); }) {}

CaptivePortalServer::~CaptivePortalServer() {
  // A held request must end before the server can stop.
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
}

std::string CaptivePortalServer::url() const { return server_.base() + "/detect"; }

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

platform::testing::HttpResponse CaptivePortalServer::respond() {
  // Counted before the wait, so requestCount includes a request that is still held.
  ++requests_;
  platform::testing::HttpResponse response;
  std::unique_lock lock(mutex_);
  // Ends when the server is released or is being destroyed.
  released_.wait(lock, [this] { return !held_ || stopping_; });
  // During destruction the held connection is hung up rather than answered.
  response.hangUp = stopping_;
  response.status = status_;
  response.contentType = "application/json";
  response.body = body_;
  return response;
}

}  // namespace quillet::testing
