#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/loopback/LoopbackHttpServer.h"

namespace platform::webkit::testing {

// A web server on 127.0.0.1 that answers every request with the scripted status and
// body, one connection at a time: with its length announced, or chunked (no length).
class LoopbackPageServer {
 public:
  LoopbackPageServer();

  // The address of `path` ("/page") on this server.
  std::string url(const std::string& path) const;
  void answer(int status, std::string body, bool chunked = false);
  int requestCount() const { return requests_.load(); }

 private:
  platform::testing::HttpResponse respond();

  std::atomic<int> requests_{0};
  std::mutex mutex_;
  // Guarded by mutex_:
  platform::testing::HttpResponse response_;
  // Last, so it stops before what its handler uses goes away.
  platform::testing::LoopbackHttpServer server_;
};

}  // namespace platform::webkit::testing
