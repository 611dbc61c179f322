#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"
#include "quillet/contracts/MessagingTimeline.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/messaging/MessagingPageView.h"
#include "quillet/messaging/YPMActions.h"

namespace quillet::messaging {

// Decides when the agent asks the messaging service what to show, and sends the
// telemetry heartbeat. A timer wakes it every min(D, H, 300) seconds (and once 10 s after
// start); each wake-up applies two independent rules:
// - heartbeat: more than H seconds since the last one (kept in the suite settings);
// - decision page: the last shown message and the last decision check are both older
//   than D, and the user is present (idle under 3 minutes) or the message is older
//   than 1.5 D. The page then loads in the hidden view, whose script bridge lets it
//   open a toaster or another window.
//
// Main thread only, except openUrl(), which any thread may call.
class MessagingTimeline final : public quillet::MessagingTimeline,
                                public std::enable_shared_from_this<MessagingTimeline> {
 public:
  static constexpr std::int64_t kDefaultDecisionInterval = 43200;
  static constexpr std::int64_t kDefaultHeartBeatInterval = 216000;
  // The longest pause between two checks, whatever the intervals.
  static constexpr std::int64_t kMaxCheckInterval = 300;
  static constexpr std::chrono::seconds kFirstCheckDelay{10};
  // Idle for this long or more, the user is taken as away.
  static constexpr std::int64_t kAwayIdleSeconds = 180;

  struct Dependencies {
    // The hidden view (named "Decision").
    std::shared_ptr<MessagingPageView> view;
    // The view's bridge is made from these, with the view's address as current URL.
    YPMActions::Dependencies bridge{};
    std::function<std::shared_ptr<ServiceContainer>()> container = &ServiceContainer::published;
    // Holds "DecisionInterval" and "HeartBeatInterval"; the main bundle when null.
    std::shared_ptr<const platform::Bundle> bundle{};
    // Whole seconds since the user last used keyboard or pointer; 0 when unknown.
    std::function<std::int64_t()> idleSeconds = [] { return std::int64_t{0}; };
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    bool logDebug = false;
  };

  // Schedules the check timers on the main queue.
  static std::shared_ptr<MessagingTimeline> create(Dependencies dependencies);
  ~MessagingTimeline() override;

  void openUrl(std::string url) override;
  void check() override;
  void checkNow() override;

  Date lastHeatBeatTime() const override;
  void setLastHeatBeatTime(Date time) override;
  Date lastDecisionCheckTime() const override;
  void setLastDecisionCheckTime(Date time) override;

  std::chrono::seconds checkInterval() const { return checkInterval_; }

 private:
  explicit MessagingTimeline(Dependencies dependencies);
  void start();
  std::int64_t bundleInterval(const char* key, std::int64_t fallback) const;
  std::int64_t nowSeconds() const;
  void decisionUrlArrived(std::string url);

  const Dependencies dependencies_;
  std::shared_ptr<YPMActions> bridge_;
  std::chrono::seconds checkInterval_{kMaxCheckInterval};
  std::shared_ptr<platform::Timer> timer_;
  std::shared_ptr<platform::Timer> firstCheckTimer_;
  std::atomic<std::int64_t> lastDecisionCheckTime_{0};
};

}  // namespace quillet::messaging
