#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "platform/runtime/WakeupPipe.h"
#include "platform/runtime/testing/LoopbackListener.h"

namespace platform::urlsession::testing {

// An HTTP host on 127.0.0.1 that answers every request at once with 200 and kBody, one
// connection after another, and closes it. A held host lets connections wait in its
// backlog, unread and unanswered, until release(): requests can pile up before the first
// is answered.
class AnsweringServer {
 public:
  static constexpr std::string_view kBody = "ok";

  explicit AnsweringServer(bool held = false);
  ~AnsweringServer();
  AnsweringServer(const AnsweringServer&) = delete;
  AnsweringServer& operator=(const AnsweringServer&) = delete;

  std::string url() const;
  void release();

 private:
  void serve();
  // Reads a request's header off `connection`; false when the client went away first or
  // the host is stopping.
  bool readRequest(int connection) const;

  const platform::testing::LoopbackListener listener_;
  const WakeupPipe wake_;
  std::atomic<bool> held_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform::urlsession::testing
