/*
 * Drives a MessagingTimeline against a virtual clock and a main queue that only runs when drained.
 * Its services come from a fake container holding a scripted URL builder, a recording event client
 * and a real defaults file in a temporary folder. Each timeline reads an Info.plist written fresh
 * into a temporary bundle, so the bundle keys can change between timelines. The tests cover the
 * heartbeat and decision-fetch thresholds, which events count as a page being shown, the timer
 * periods taken from the bundle, and the rule-free forced check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/messaging/MessagingTimeline.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeServiceContainer.h"
#include "quillet/testing/FakeYPMURL.h"

namespace quillet::messaging {
namespace {

using std::chrono::seconds;
using WallTime = platform::Clock::WallTime;

// The address the fake builder answers for the decision element, so tests can compare what the
// view opened.
constexpr const char* kDecisionPage = "https://msg.example.com/page?action=1&p_elm=232";

// Records every opened address. `url` reports the last one, and the load handler is kept so a test
// can fire it by hand.
class FakePageView final : public MessagingPageView {
 public:
  void openUrl(std::string url) override { opened.push_back(std::move(url)); }
  std::optional<std::string> url() const override {
    return opened.empty() ? std::nullopt : std::optional(opened.back());
  }
  void setOnLoad(std::function<void()> handler) override { onLoad = std::move(handler); }
  void clearOnError() override { ++errorClears; }
  void setExportedObjects(ExportedObjects objects) override { exported = std::move(objects); }
  void setLogDebug(bool) override {}

  std::vector<std::string> opened;
  std::function<void()> onLoad;
  int errorClears = 0;
  ExportedObjects exported;
};

class MessagingTimelineTest : public ::testing::Test {
 protected:
  // Answers the decision element with `kDecisionPage` until a test replaces that answer.
  MessagingTimelineTest() {
    container_->ypmUrlValue = urls_;
    container_->pemmitClientValue = pemmit_;
    container_->suiteDefaultsValue = defaults_;
    urls_->setAnswer(testing::FakeYPMURL::kDecisionElement, {.url = kDecisionPage});
  }

  // Rewrites the Info.plist before every timeline, so a later call with no keys drops an earlier
  // "DecisionInterval". The write returns an error value, hence EXPECT_FALSE.
  std::shared_ptr<MessagingTimeline> makeTimeline(platform::PropertyValue::Dictionary info = {}) {
    EXPECT_FALSE(platform::PropertyList::writeFile(bundleFolder_ / "Info.plist", info,
                                                   platform::PropertyList::Format::Xml, 0644));
    return MessagingTimeline::create({
        .view = view_,
        .container = [this]() -> std::shared_ptr<ServiceContainer> { return container_; },
        .bundle = platform::Bundle::load(bundleFolder_.path()),
        .idleSeconds = [this] { return idle_; },
        .mainQueue = main_,
    });
  }

  WallTime now() const { return clock_->wallNow(); }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  platform::testing::TemporaryDirectory bundleFolder_;
  platform::testing::TemporaryDirectory defaultsFolder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(defaultsFolder_ / "suite.plist");
  std::shared_ptr<testing::FakeServiceContainer> container_ =
      std::make_shared<testing::FakeServiceContainer>();
  std::shared_ptr<testing::FakeYPMURL> urls_ = std::make_shared<testing::FakeYPMURL>();
  std::shared_ptr<testing::FakePemmitClient> pemmit_ =
      std::make_shared<testing::FakePemmitClient>();
  std::shared_ptr<FakePageView> view_ = std::make_shared<FakePageView>();
  std::int64_t idle_ = 0;
};

// Read from the table: a decision page needs a message age over 43200 s, and a previous check, if
// any, more than 43200 s ago. It also needs idle under 180 s, unless the age is over 64800 s,
// where 600 s idle still fetches. A heartbeat goes out when none was recorded or the last is over
// 216000 s old.
TEST_F(MessagingTimelineTest, RulesDecideHeartbeatAndDecisionPage) {
  constexpr std::int64_t kNever = -1;
  const struct {
    std::int64_t messageAge;
    std::int64_t idle;
    std::int64_t lastCheckAge;
    std::int64_t heartBeatAge;
    bool heartBeat;
    bool decision;
  } cases[] = {
      {10, 0, kNever, kNever, true, false},  // just installed
      {43200, 0, kNever, 0, false, false},   {43201, 0, kNever, 0, false, true},
      {43201, 0, 43200, 0, false, false},    {43201, 0, 43201, 0, false, true},
      {50000, 179, kNever, 0, false, true},  {50000, 180, kNever, 0, false, false},
      {50000, 600, kNever, 0, false, false}, {64800, 600, kNever, 0, false, false},
      {64801, 600, kNever, 0, false, true},  {70000, 600, kNever, 216000, false, true},
      {10, 0, kNever, 216001, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(
        std::vector{c.messageAge, c.idle, c.lastCheckAge, c.heartBeatAge}));
    // The heartbeat time lives in the shared defaults, and the recorders are shared fakes.
    // Clearing them keeps each case from seeing the previous one's state or counts.
    defaults_->removeObjectForKey("lastHeatBeatTime");
    pemmit_->recorder.clearCalls();
    urls_->recorder.clearCalls();
    urls_->setLastMessagingTime(now() - seconds(c.messageAge));
    auto timeline = makeTimeline();
    // kNever leaves the time unset, so the timeline starts with no previous heartbeat or check.
    if (c.heartBeatAge != kNever) timeline->setLastHeatBeatTime(now() - seconds(c.heartBeatAge));
    if (c.lastCheckAge != kNever)
      timeline->setLastDecisionCheckTime(now() - seconds(c.lastCheckAge));
    idle_ = c.idle;

    timeline->check();
    main_->drain();

    EXPECT_EQ(pemmit_->recorder.count("heartBeatEvent"), c.heartBeat ? 1u : 0u);
    EXPECT_EQ(urls_->recorder.count("decisionURL"), c.decision ? 1u : 0u);
    // The stored heartbeat time is the current time truncated to whole seconds.
    if (c.heartBeat) {
      EXPECT_EQ(timeline->lastHeatBeatTime(),
                WallTime(std::chrono::duration_cast<seconds>(now().time_since_epoch())));
    }
  }
}

// The decision page is opened once, and the error handler is cleared when it opens. The check time
// is recorded at once, but the message time advances only when the page's load handler fires. A
// builder error changes nothing.
TEST_F(MessagingTimelineTest, DecisionPageLoadsOnceAndOnlyALoadCountsAsShown) {
  urls_->setLastMessagingTime(now() - seconds(100000));
  const WallTime before = urls_->lastMessagingTime();
  auto timeline = makeTimeline();
  ASSERT_TRUE(view_->exported.count("halcyraUI"));

  timeline->check();
  main_->drain();
  EXPECT_THAT(view_->opened, ::testing::ElementsAre(kDecisionPage));
  EXPECT_EQ(view_->errorClears, 1);
  EXPECT_EQ(timeline->lastDecisionCheckTime(),
            WallTime(std::chrono::duration_cast<seconds>(now().time_since_epoch())));
  // Not loaded yet: the message age stays, but the check time keeps the next fetch away.
  EXPECT_EQ(urls_->lastMessagingTime(), before);
  // An hour later the recent check time holds off a second fetch, even though the message is still
  // old.
  clock_->advance(seconds(3600));
  timeline->check();
  main_->drain();
  EXPECT_EQ(view_->opened.size(), 1u);

  ASSERT_TRUE(view_->onLoad);
  view_->onLoad();
  EXPECT_EQ(urls_->lastMessagingTime(), now());

  // A builder error leaves everything as it was.
  clock_->advance(seconds(200000));
  urls_->setAnswer(testing::FakeYPMURL::kDecisionElement,
                   {.error = platform::Error{"test", 1, "no address"}});
  const WallTime checkedAt = timeline->lastDecisionCheckTime();
  timeline->check();
  main_->drain();
  EXPECT_EQ(view_->opened.size(), 1u);
  EXPECT_EQ(timeline->lastDecisionCheckTime(), checkedAt);
}

// With "DecisionInterval" at 60 the first heartbeat comes at 10 s and the check repeats every 60
// s. The first fetch happens at 120 s, because at 60 s the age is not yet over the interval.
// Without the key the interval is 300 s.
TEST_F(MessagingTimelineTest, TimersFollowTheBundleIntervals) {
  urls_->setLastMessagingTime(now());
  auto timeline = makeTimeline({{"DecisionInterval", 60}});
  EXPECT_EQ(timeline->checkInterval(), seconds(60));
  clock_->advance(seconds(9));
  main_->drain();
  EXPECT_EQ(pemmit_->recorder.count("heartBeatEvent"), 0u);
  clock_->advance(seconds(1));
  main_->drain();
  EXPECT_EQ(pemmit_->recorder.count("heartBeatEvent"), 1u);
  // At 60 s the repeating check finds a message older than the 60-second interval.
  EXPECT_EQ(urls_->recorder.count("decisionURL"), 0u);
  clock_->advance(seconds(50));
  main_->drain();
  EXPECT_EQ(urls_->recorder.count("decisionURL"), 0u);  // age exactly 60: not older
  clock_->advance(seconds(60));
  main_->drain();
  EXPECT_EQ(urls_->recorder.count("decisionURL"), 1u);

  EXPECT_EQ(makeTimeline()->checkInterval(), seconds(300));
}

// The forced check opens the page even with a message just shown. It records no check time and
// installs no load handler, so the message time is not touched.
TEST_F(MessagingTimelineTest, CheckNowLoadsWithoutTheRules) {
  urls_->setLastMessagingTime(now());
  auto timeline = makeTimeline();
  timeline->checkNow();
  main_->drain();
  EXPECT_THAT(view_->opened, ::testing::ElementsAre(kDecisionPage));
  EXPECT_EQ(timeline->lastDecisionCheckTime(), WallTime{});
  EXPECT_FALSE(view_->onLoad);
}

}  // namespace
}  // namespace quillet::messaging
