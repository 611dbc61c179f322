#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/Errno.h"

namespace platform::webkit::testing {

// A web server on 127.0.0.1 that answers every request with the scripted status and
// body, one connection at a time: with its length announced, or chunked (no length).
class LoopbackPageServer {
 public:
  LoopbackPageServer();
  ~LoopbackPageServer();
  LoopbackPageServer(const LoopbackPageServer&) = delete;
  LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;

  // The address of `path` ("/page") on this server.
  std::string url(const std::string& path) const;
  void answer(int status, std::string body, bool chunked = false);
  int requestCount() const { return requests_.load(); }

 private:
  void serve();
  void handle(int connection);

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  // Guarded by mutex_:
  int status_ = 200;
  std::string body_;
  bool chunked_ = false;
  std::thread thread_;
};

}  // namespace platform::webkit::testing
