/*
 * Implements the recording timeline fake. openUrl, check and checkNow only log their call. The two
 * time setters log the new value and then store it under mutex_, and the getters take the same
 * lock before reading.
 */
#include "quillet/testing/FakeMessagingTimeline.h"

#include <utility>

namespace quillet::testing {

void FakeMessagingTimeline::openUrl(std::string url) {
  recorder.record("openUrl", {std::move(url)});
}
void FakeMessagingTimeline::check() { recorder.record("check"); }
void FakeMessagingTimeline::checkNow() { recorder.record("checkNow"); }

MessagingTimeline::Date FakeMessagingTimeline::lastHeatBeatTime() const {
  std::lock_guard lock(mutex_);
  return lastHeatBeatTime_;
}

void FakeMessagingTimeline::setLastHeatBeatTime(Date time) {
  // The call is logged before the lock is taken, so recorder is never used while mutex_ is held.
  recorder.record("setLastHeatBeatTime", {time});
  std::lock_guard lock(mutex_);
  lastHeatBeatTime_ = time;
}

MessagingTimeline::Date FakeMessagingTimeline::lastDecisionCheckTime() const {
  std::lock_guard lock(mutex_);
  return lastDecisionCheckTime_;
}

void FakeMessagingTimeline::setLastDecisionCheckTime(Date time) {
  recorder.record("setLastDecisionCheckTime", {time});
  std::lock_guard lock(mutex_);
  lastDecisionCheckTime_ = time;
}

}  // namespace quillet::testing
