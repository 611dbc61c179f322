/*
 * Runs the messaging timeline on the main queue. create builds the object and then calls start.
 * start wires the hidden view's script bridge, fixes the timer period and schedules a repeating
 * timer and a one-shot timer, both of which call check through a weak pointer. check re-reads the
 * intervals, sends a heartbeat when it is due and, when the decision rules hold, asks YPMURL for a
 * decision address. The answer hops to the main queue into decisionUrlArrived, which records the
 * check time, makes every later page load stamp the messaging time and then opens the page.
 * checkNow skips all the rules and bookkeeping and just opens the address.
 */
#include "quillet/messaging/MessagingTimeline.h"

#include <algorithm>

#include "quillet/core/AgentLog.h"

namespace quillet::messaging {
namespace {

// The suite-defaults key. It stores whole seconds since the epoch as an unsigned integer.
constexpr const char* kLastHeatBeatTimeKey = "lastHeatBeatTime";

// Truncates toward zero, so 12.9 s becomes 12.
std::int64_t wholeSeconds(platform::Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

platform::Clock::WallTime fromSeconds(std::int64_t seconds) {
  return platform::Clock::WallTime(std::chrono::seconds(seconds));
}

}  // namespace

std::shared_ptr<MessagingTimeline> MessagingTimeline::create(Dependencies dependencies) {
  // start runs only after a shared_ptr owns the object. Inside the constructor, weak_from_this
  // would be empty and the timers could never reach check.
  std::shared_ptr<MessagingTimeline> timeline(new MessagingTimeline(std::move(dependencies)));
  timeline->start();
  return timeline;
}

MessagingTimeline::MessagingTimeline(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

MessagingTimeline::~MessagingTimeline() {
  if (timer_) timer_->invalidate();
  if (firstCheckTimer_) firstCheckTimer_->invalidate();
}

void MessagingTimeline::start() {
  const auto& view = dependencies_.view;
  view->setLogDebug(dependencies_.logDebug);
  YPMActions::Dependencies bridge = dependencies_.bridge;
  // The handler holds the view only weakly and gives nullopt once the view is gone.
  bridge.currentUrlHandler = [weakView = std::weak_ptr<MessagingPageView>(view)]() {
    const auto shown = weakView.lock();
    return shown ? shown->url() : std::nullopt;
  };
  bridge_ = YPMActions::create(std::move(bridge));
  view->setExportedObjects({{"halcyraUI", bridge_}});

  // With the default intervals: min(43200, 216000, 300) = 300 s. The period is fixed here, while
  // check re-reads both intervals on every tick.
  const std::int64_t interval =
      std::min({bundleInterval("DecisionInterval", kDefaultDecisionInterval),
                bundleInterval("HeartBeatInterval", kDefaultHeartBeatInterval), kMaxCheckInterval});
  checkInterval_ = std::chrono::seconds(interval);
  if (dependencies_.logDebug) {
    AgentLog("Decision interval:%llu", static_cast<unsigned long long>(interval));
  }
  // Both timers share this closure. Its weak capture means a destroyed timeline turns each fire
  // into a no-op.
  const auto fire = [weak = weak_from_this()](platform::Timer&) {
    if (const auto self = weak.lock()) self->check();
  };
  timer_ = platform::Timer::scheduled(checkInterval_, true, fire, dependencies_.mainQueue);
  firstCheckTimer_ =
      platform::Timer::scheduled(kFirstCheckDelay, false, fire, dependencies_.mainQueue);
}

std::int64_t MessagingTimeline::bundleInterval(const char* key, std::int64_t fallback) const {
  // The bundle is looked up on each call. A missing key or a value that is not an integer gives
  // the fallback.
  const auto bundle = dependencies_.bundle ? dependencies_.bundle : platform::Bundle::main();
  const platform::PropertyValue* value = bundle ? bundle->objectForInfoDictionaryKey(key) : nullptr;
  const auto number = value ? value->asInteger() : std::nullopt;
  return number.value_or(fallback);
}

std::int64_t MessagingTimeline::nowSeconds() const {
  return wholeSeconds(dependencies_.mainQueue->clock()->wallNow());
}

void MessagingTimeline::openUrl(std::string url) {
  // The view is main-thread only, so the load is posted to the main queue. If the view is gone
  // when the block runs, the address is dropped.
  dependencies_.mainQueue->async(
      [weakView = std::weak_ptr<MessagingPageView>(dependencies_.view), url = std::move(url)] {
        if (const auto view = weakView.lock()) view->openUrl(url);
      });
}

void MessagingTimeline::check() {
  const std::int64_t decisionInterval =
      bundleInterval("DecisionInterval", kDefaultDecisionInterval);
  const std::int64_t heartBeatInterval =
      bundleInterval("HeartBeatInterval", kDefaultHeartBeatInterval);
  const auto container = dependencies_.container();
  // With no published container nothing happens, not even the heartbeat.
  if (!container) return;
  const auto urls = container->ypmUrl();
  const std::int64_t idle = dependencies_.idleSeconds ? dependencies_.idleSeconds() : 0;
  const std::int64_t now = nowSeconds();
  // With no YPMURL the time since the last message counts as 0, and the decision path returns
  // below anyway.
  const std::int64_t sinceMessage =
      urls ? std::chrono::duration_cast<std::chrono::seconds>(
                 dependencies_.mainQueue->clock()->wallNow() - urls->lastMessagingTime())
                 .count()
           : 0;
  if (dependencies_.logDebug) {
    AgentLog("Interval since last messaging:%llu, idle interval:%llu",
             static_cast<unsigned long long>(sinceMessage), static_cast<unsigned long long>(idle));
  }

  // The comparison is strict. With H = 216000 and the last heartbeat at 1000, now = 217001 sends
  // one. With nothing stored the time reads as 0, so the first check sends. The time is recorded
  // even when no pemmit client exists.
  if (now - wholeSeconds(lastHeatBeatTime()) > heartBeatInterval) {
    if (const auto pemmit = container->pemmitClient()) pemmit->heartBeatEvent();
    setLastHeatBeatTime(fromSeconds(now));
  }

  // Example with D = 43200: sinceMessage = 50000 and idle = 600 fails, because 600 ≥ 180 and 50000
  // ≤ 64800. With sinceMessage = 70000 the check proceeds.
  const bool messageIsOld = decisionInterval < sinceMessage;
  const bool checkIsOld = decisionInterval < now - lastDecisionCheckTime_.load();
  const bool userPresentOrLongDue =
      idle < kAwayIdleSeconds ||
      static_cast<double>(sinceMessage) > 1.5 * static_cast<double>(decisionInterval);
  if (!urls || !(messageIsOld && checkIsOld && userPresentOrLongDue)) return;
  // lastDecisionCheckTime_ only advances when an address arrives, so a failed or empty fetch is
  // retried on the next tick. The answer is moved to the main queue before use.
  urls->decisionURL([weak = weak_from_this(), queue = dependencies_.mainQueue](
                        std::optional<YPMURL::Url> url, platform::OptionalError error) {
    if (!url || error) return;
    queue->async([weak, url = std::move(*url)] {
      if (const auto self = weak.lock()) self->decisionUrlArrived(url);
    });
  });
}

void MessagingTimeline::decisionUrlArrived(std::string url) {
  // Stamped when the answer arrives, not when it was requested.
  lastDecisionCheckTime_ = nowSeconds();
  const auto container = dependencies_.container();
  // The handler holds YPMURL weakly. Without a container the pointer is empty and loads record
  // nothing.
  std::weak_ptr<YPMURL> weakUrls = container ? container->ypmUrl() : nullptr;
  // Every page that loads in the hidden view from now on counts as a shown message.
  dependencies_.view->setOnLoad([weakUrls, clock = dependencies_.mainQueue->clock()] {
    if (const auto urls = weakUrls.lock()) urls->setLastMessagingTime(clock->wallNow());
  });
  dependencies_.view->clearOnError();
  openUrl(std::move(url));
}

// Unlike check, nothing is recorded here and the onLoad handler is left as it was. The callback
// calls openUrl directly because that method may be called from any thread.
void MessagingTimeline::checkNow() {
  const auto container = dependencies_.container();
  const auto urls = container ? container->ypmUrl() : nullptr;
  if (!urls) return;
  urls->decisionURL(
      [weak = weak_from_this()](std::optional<YPMURL::Url> url, platform::OptionalError error) {
        if (!url || error) return;
        if (const auto self = weak.lock()) self->openUrl(std::move(*url));
      });
}

// Accepts a signed or an unsigned integer and clamps unsigned values above INT64_MAX. A missing
// entry or a value of another type reads as the epoch, which makes a heartbeat due.
MessagingTimeline::Date MessagingTimeline::lastHeatBeatTime() const {
  const auto container = dependencies_.container();
  const auto defaults = container ? container->suiteDefaults() : nullptr;
  const auto stored = defaults ? defaults->objectForKey(kLastHeatBeatTimeKey) : std::nullopt;
  std::int64_t seconds = 0;
  if (stored) {
    if (const auto value = stored->asInteger()) {
      seconds = *value;
    } else if (const auto large = stored->asUnsignedInteger()) {
      seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(*large, INT64_MAX));
    }
  }
  return fromSeconds(seconds);
}

void MessagingTimeline::setLastHeatBeatTime(Date time) {
  const auto container = dependencies_.container();
  const auto defaults = container ? container->suiteDefaults() : nullptr;
  if (!defaults) return;
  // A time before the epoch is stored as 0.
  defaults->setObject(platform::PropertyValue(static_cast<std::uint64_t>(
                          std::max<std::int64_t>(0, wholeSeconds(time)))),
                      kLastHeatBeatTimeKey);
}

MessagingTimeline::Date MessagingTimeline::lastDecisionCheckTime() const {
  return fromSeconds(lastDecisionCheckTime_.load());
}

// Sub-second parts are dropped on store.
void MessagingTimeline::setLastDecisionCheckTime(Date time) {
  lastDecisionCheckTime_ = wholeSeconds(time);
}

}  // namespace quillet::messaging
