#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/loopback/LoopbackHttpServer.h"

namespace quillet::testing {

// A detection server on 127.0.0.1 that answers every request with the scripted status
// and body, one connection at a time. While held, it keeps requests waiting unanswered.
class CaptivePortalServer {
 public:
  CaptivePortalServer();
  ~CaptivePortalServer();
  CaptivePortalServer(const CaptivePortalServer&) = delete;
  CaptivePortalServer& operator=(const CaptivePortalServer&) = delete;

  std::string url() const;
  void answer(int status, std::string body);
  void hold();
  void release();
  int requestCount() const { return requests_.load(); }

 private:
  platform::testing::HttpResponse respond();

  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool stopping_ = false;
  int status_ = 200;
  std::string body_;
  // Last, so it stops before what its handler uses goes away.
  platform::testing::LoopbackHttpServer server_;
};

}  // namespace quillet::testing
