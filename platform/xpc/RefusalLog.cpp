/*
 * Keeps refusal logging to a few lines. refused() logs a refusal at once when the quiet interval
 * has passed; otherwise it only counts it, and the first counted refusal arms a single clock timer
 * for the end of the interval. When that timer fires, logCounted() writes the count and starts a
 * new interval. The timer holds only a weak reference, so it never keeps the log alive, and the
 * destructor cancels a timer that is still pending.
 */
#include "platform/xpc/RefusalLog.h"

#include <utility>

#include "platform/runtime/Format.h"
#include "platform/runtime/Logger.h"

namespace platform::xpc {

std::shared_ptr<RefusalLog> RefusalLog::create(std::string serviceName,
                                               std::shared_ptr<Clock> clock) {
  return std::shared_ptr<RefusalLog>(new RefusalLog(std::move(serviceName), std::move(clock)));
}

RefusalLog::~RefusalLog() {
  std::lock_guard lock(mutex_);
  if (counted_ != 0) clock_->cancel(timer_);
}

void RefusalLog::refused(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_->now();
    // While a count is pending, even past quietUntil_, new refusals join it instead of being
    // logged directly, so the timer's line covers them all.
    if (now < quietUntil_ || counted_ != 0) {
      if (counted_++ == 0) {
        timer_ = clock_->schedule(quietUntil_, [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->logCounted();
        });
      }
      return;
    }
    quietUntil_ = now + kInterval;
  }
  Logger::global()->error(format("XPC: %s refused %s", serviceName_.c_str(), what.c_str()));
}

void RefusalLog::logCounted() {
  std::size_t counted = 0;
  {
    std::lock_guard lock(mutex_);
    counted = std::exchange(counted_, 0);
    // The line just written starts a quiet interval of its own.
    quietUntil_ = clock_->now() + kInterval;
  }
  if (counted == 0) return;
  Logger::global()->error(format(
      "XPC: %s refused %zu more connections in the last %lld s", serviceName_.c_str(), counted,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kInterval).count())));
}

}  // namespace platform::xpc
