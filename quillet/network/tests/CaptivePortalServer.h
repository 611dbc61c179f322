#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/Errno.h"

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
  void serve();
  void handle(int connection);

  platform::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int status_ = 200;
  std::string body_;
  std::thread thread_;
};

}  // namespace quillet::testing
