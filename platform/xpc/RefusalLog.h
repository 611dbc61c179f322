#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Clock.h"

namespace platform::xpc {

// The log lines of a listener's refusals, kept few however fast a peer reconnects: the
// first refusal after a quiet interval is logged as it is, the others within the
// interval only counted, and their number is logged as one line when it ends.
class RefusalLog : public std::enable_shared_from_this<RefusalLog> {
 public:
  static constexpr Clock::Duration kInterval = std::chrono::seconds(10);

  static std::shared_ptr<RefusalLog> create(std::string serviceName, std::shared_ptr<Clock> clock);
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // One refusal, described as the line after "XPC: <service> refused "; any thread.
  void refused(const std::string& what);

 private:
  RefusalLog(std::string serviceName, std::shared_ptr<Clock> clock)
      : serviceName_(std::move(serviceName)), clock_(std::move(clock)) {}

  // On the clock's thread, when the interval with counted refusals is over.
  void logCounted();

  const std::string serviceName_;
  const std::shared_ptr<Clock> clock_;

  std::mutex mutex_;
  // Until when refusals are only counted.
  Clock::TimePoint quietUntil_{};  // guarded by mutex_
  std::size_t counted_ = 0;        // guarded by mutex_
  Clock::TimerId timer_ = 0;       // guarded by mutex_; set while counted_ is not 0
};

}  // namespace platform::xpc
