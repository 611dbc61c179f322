#pragma once

#include <mutex>

#include "quillet/contracts/MessagingTimeline.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every load and check and keeps the two times.
class FakeMessagingTimeline : public MessagingTimeline {
 public:
  FakeMessagingTimeline() = default;

  void openUrl(std::string url) override;
  void check() override;
  void checkNow() override;
  Date lastHeatBeatTime() const override;
  void setLastHeatBeatTime(Date time) override;
  Date lastDecisionCheckTime() const override;
  void setLastDecisionCheckTime(Date time) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  mutable std::mutex mutex_;
  Date lastHeatBeatTime_{};
  Date lastDecisionCheckTime_{};
};

}  // namespace quillet::testing
