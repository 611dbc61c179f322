/*
 * Tests ReachabilityMonitor with a scripted reachability target, a fake captive-portal detector
 * and a fake kill switch. Everything runs on driven queues over one virtual clock. start() builds
 * the monitor and drains its initialization queue. Flag reports reach the monitor only after the
 * main queue is drained. Checks are answered through record(), which stamps each answer with the
 * clock's seconds. Detections are completed by hand through the fake's pending answers, and
 * runDetections automates this to observe the retry pauses, shared detections and deadlines that
 * the tests pin down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/netconfig/ScriptedNetworkReachability.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/ReachabilityMonitor.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeKillSwitch.h"

namespace quillet {
namespace {

using platform::netconfig::NetworkReachability;
using platform::netconfig::ScriptedNetworkReachability;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr std::uint32_t kReachable = NetworkReachability::kReachable;

// One recorded check completion. atSecond is the monotonic clock's time in seconds when the
// completion ran.
struct Answer {
  bool captivePortal = false;
  platform::OptionalError error;
  std::uint32_t flags = 0;
  double atSecond = -1;
};

class ReachabilityMonitorTest : public ::testing::Test {
 protected:
  // Installs the recording logger globally so the monitor's set-up messages can be checked. The
  // destructor clears it.
  ReachabilityMonitorTest() { platform::Logger::setGlobal(logger_); }
  ~ReachabilityMonitorTest() override { platform::Logger::setGlobal(nullptr); }

  void start() {
    // The provider lambda reads target_ when called, so a test may replace or null target_ before
    // start().
    monitor_ = ReachabilityMonitor::create(
        portal_, killSwitch_, main_, [this] { return target_; }, setup_);
    // Draining the set-up queue finishes registration before the test inspects the target or the
    // flags.
    setup_->drain();
  }

  double seconds() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
  }

  Reachability::CheckCompletion record() {
    return [this](bool captivePortal, const platform::OptionalError& error, std::uint32_t flags) {
      answers_.push_back({captivePortal, error, flags, seconds()});
    };
  }

  // Runs the main queue for `total`, one second at a time, answering every detection
  // `answerAfter` after it was asked with `error` (or no error).
  std::vector<double> runDetections(platform::Clock::Duration total,
                                    platform::Clock::Duration answerAfter,
                                    const platform::OptionalError& error) {
    std::vector<double> askedAt;
    std::vector<platform::Clock::TimePoint> due;
    // Each step after the first advances 1 s and drains main. New detections are noted with their
    // due time. Due ones are then answered in asking order, draining after each answer so
    // detections it triggers are noted at the same second. The returned times are absolute clock
    // seconds.
    for (auto elapsed = 0s; elapsed <= total; elapsed += 1s) {
      if (elapsed > 0s) clock_->advance(1s);
      main_->drain();
      while (askedAt.size() < portal_->recorder.count("detectWithTimeout")) {
        askedAt.push_back(seconds());
        due.push_back(clock_->now() + answerAfter);
      }
      // The pendingCount guard keeps the loop from completing an answer the fake does not have.
      while (!due.empty() && due.front() <= clock_->now() &&
             portal_->detectWithTimeoutAnswer.pendingCount() > 0) {
        portal_->detectWithTimeoutAnswer.completeNext(false, error);
        due.erase(due.begin());
        main_->drain();
        while (askedAt.size() < portal_->recorder.count("detectWithTimeout")) {
          askedAt.push_back(seconds());
          due.push_back(clock_->now() + answerAfter);
        }
      }
    }
    return askedAt;
  }

  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  const std::shared_ptr<platform::DispatchQueue> setup_ =
      platform::DispatchQueue::createDriven("reachability.initialization", clock_);
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<testing::FakeCaptivePortal> portal_ =
      std::make_shared<testing::FakeCaptivePortal>(main_);
  const std::shared_ptr<testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<testing::FakeKillSwitch>();
  std::shared_ptr<ScriptedNetworkReachability> target_ =
      std::make_shared<ScriptedNetworkReachability>();
  std::shared_ptr<ReachabilityMonitor> monitor_;
  std::vector<Answer> answers_;
};

TEST(ReachabilityFlagsTest, ReachableTest) {
  using R = NetworkReachability;
  struct Case {
    std::uint32_t flags;
    bool reachable;
  };
  // The table expects reachable to need kReachable. Connection-required blocks it unless
  // on-traffic or on-demand is set without intervention-required. Intervention-required alone does
  // not block.
  const std::vector<Case> cases = {
      {0, false},
      {R::kReachable, true},
      {R::kReachable | R::kConnectionRequired, false},
      {R::kReachable | R::kInterventionRequired, true},
      {R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic, true},
      {R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand, true},
      {R::kReachable | R::kConnectionRequired | R::kInterventionRequired | R::kConnectionOnDemand,
       false},
      {R::kConnectionOnTraffic, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReachabilityMonitor::isReachable(c.flags), c.reachable) << c.flags;
  }
}

TEST_F(ReachabilityMonitorTest, FollowsTheTargetsFlagsOnTheMainQueue) {
  // The flags are read once at set-up, before any report. Connection-required keeps the network
  // unreachable here.
  target_->setFlags(kReachable | NetworkReachability::kConnectionRequired);
  start();
  EXPECT_TRUE(target_->scheduled());
  EXPECT_EQ(monitor_->flags(), kReachable | NetworkReachability::kConnectionRequired);
  EXPECT_FALSE(monitor_->networkReachable());

  target_->report(kReachable);
  // The report is not applied until main is drained.
  EXPECT_FALSE(monitor_->networkReachable());
  main_->drain();
  EXPECT_TRUE(monitor_->networkReachable());
  EXPECT_EQ(monitor_->flags(), kReachable);

  // Reachable without force: answered before the call returns, without an exchange.
  monitor_->checkWithTimeout(45, record());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].captivePortal);
  EXPECT_FALSE(answers_[0].error);
  EXPECT_EQ(answers_[0].flags, kReachable);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 0u);

  target_->report(0);
  main_->drain();
  EXPECT_FALSE(monitor_->networkReachable());
  // An active kill switch makes networkReachable true even with zero flags. The next check is
  // still answered without a detection.
  killSwitch_->activeObservable().setValue(true);
  EXPECT_TRUE(monitor_->networkReachable());
  monitor_->checkWithTimeout(45, record());
  EXPECT_EQ(answers_.size(), 2u);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 0u);
}

TEST_F(ReachabilityMonitorTest, AFailedSetUpLeavesNoTargetAndLogsWhy) {
  struct Case {
    const char* name;
    void (*script)(ScriptedNetworkReachability&);
    bool noTarget;
    std::vector<std::string> lines;
  };
  // A refused callback or schedule is logged before the general initialization failure. A missing
  // target logs only the general line. In every case the flags stay 0 and only the kill switch
  // makes the network reachable.
  const std::vector<Case> cases = {
      {"callback refused",
       [](ScriptedNetworkReachability& t) { t.failSetCallback(); },
       false,
       {"Failed to register reachability callback",
        "Failed to initialize IPv4 reachability detection"}},
      {"schedule refused",
       [](ScriptedNetworkReachability& t) { t.failSchedule(); },
       false,
       {"Failed to schedule reachability", "Failed to initialize IPv4 reachability detection"}},
      {"no target", nullptr, true, {"Failed to initialize IPv4 reachability detection"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own logger and target, so the expected lines and the target's state
    // belong to that case alone.
    logger_ = std::make_shared<platform::RecordingLogger>();
    platform::Logger::setGlobal(logger_);
    target_ = std::make_shared<ScriptedNetworkReachability>();
    target_->setFlags(kReachable);
    if (c.script) c.script(*target_);
    if (c.noTarget) target_.reset();
    start();
    EXPECT_EQ(logger_->messages(), c.lines) << c.name;
    for (const auto& line : logger_->lines()) EXPECT_EQ(line.level, platform::LogLevel::Error);
    if (target_) {
      EXPECT_FALSE(target_->scheduled()) << c.name;
      EXPECT_FALSE(target_->hasCallback()) << c.name;
    }
    EXPECT_EQ(monitor_->flags(), 0u) << c.name;
    EXPECT_FALSE(monitor_->networkReachable()) << c.name;
    killSwitch_->activeObservable().setValue(true);
    EXPECT_TRUE(monitor_->networkReachable()) << c.name;
    // Resets the kill switch so the next case starts inactive.
    killSwitch_->activeObservable().setValue(false);
  }
}

// A failing detection is asked again 2 s after each failure while the deadline has not
// passed; the last failure is handed on unchanged.
TEST_F(ReachabilityMonitorTest, RetriesEveryTwoSecondsUntilTheDeadline) {
  struct Case {
    double timeout;
    platform::Clock::Duration answerAfter;
    std::vector<double> askedAt;
    double answeredAt;
  };
  // Worked: with a timeout of 5 and instant failures, asks come at 0, 2, 4 and 6, and the failure
  // at 6 is past the deadline. With 3 s detections, asks come at 0 and 5 (failure at 3 plus the 2
  // s pause), and the failure at 8 ends it. With a timeout of 10: 0, 5, 10, answered at 13. A zero
  // timeout ends at the first failure.
  const std::vector<Case> cases = {
      {5, 0s, {0, 2, 4, 6}, 6},
      // Detections that run into their own 3 s limit: the last starts 2 s past the
      // deadline at most, so the answer comes by the time-out plus about 5 s.
      {5, 3s, {0, 5}, 8},
      {10, 3s, {0, 5, 10}, 13},
      {0, 0s, {0}, 0},
  };
  for (const Case& c : cases) {
    // A fresh fake portal per case restarts the detection count and the pending answers.
    portal_ = std::make_shared<testing::FakeCaptivePortal>(main_);
    start();
    answers_.clear();
    const double startedAt = seconds();
    monitor_->checkWithTimeout(c.timeout, record());
    const auto timedOut = HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut);
    auto askedAt = runDetections(std::chrono::seconds(20), c.answerAfter, timedOut);
    for (double& at : askedAt) at -= startedAt;
    EXPECT_EQ(askedAt, c.askedAt) << c.timeout;
    ASSERT_EQ(answers_.size(), 1u) << c.timeout;
    EXPECT_DOUBLE_EQ(answers_[0].atSecond - startedAt, c.answeredAt) << c.timeout;
    EXPECT_FALSE(answers_[0].captivePortal);
    ASSERT_TRUE(answers_[0].error);
    EXPECT_EQ(answers_[0].error->code, HalcyraErrorDomain::kTimedOut);
    // Every detection must be asked with a 3 s limit of its own, whatever the check's timeout.
    for (const auto& call : portal_->recorder.calls("detectWithTimeout")) {
      EXPECT_EQ(call.arguments[0].asReal().value_or(0), 3.0);
    }
  }
}

TEST_F(ReachabilityMonitorTest, TheDetectorsAnswersEndTheCheck) {
  target_->setFlags(kReachable);
  start();

  // With force, a reachable network still makes one exchange; "OK" ends it cleanly.
  monitor_->checkWithTimeout(45, true, record());
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);
  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt));
  main_->drain();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].captivePortal);
  EXPECT_FALSE(answers_[0].error);
  EXPECT_EQ(answers_[0].flags, kReachable);

  // A portal ends the check at once, however far the deadline is.
  monitor_->checkWithTimeout(45, true, record());
  // A portal answer becomes a captive-portal error in the monitor's domain, not a plain success.
  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(true, std::nullopt));
  main_->drain();
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_TRUE(answers_[1].captivePortal);
  ASSERT_TRUE(answers_[1].error);
  EXPECT_EQ(answers_[1].error->domain, HalcyraErrorDomain::kDomain);
  EXPECT_EQ(answers_[1].error->code, HalcyraErrorDomain::kCaptivePortal);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  // No retry follows the portal answer, so ten more seconds ask nothing.
  clock_->advance(10s);
  main_->drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
}

TEST_F(ReachabilityMonitorTest, CancelEndsTheWaitingChecksUnlessANewCheckComesFirst) {
  start();
  const auto noAnswer = HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer);

  monitor_->checkWithTimeout(45, record());
  portal_->detectWithTimeoutAnswer.completeNext(false, noAnswer);
  main_->drain();
  // The cancel comes during the 2 s pause after the failure. The check ends with cancelled and the
  // pause asks nothing.
  monitor_->cancel();
  clock_->advance(2s);
  main_->drain();
  ASSERT_EQ(answers_.size(), 1u);
  ASSERT_TRUE(answers_[0].error);
  EXPECT_EQ(answers_[0].error->code, HalcyraErrorDomain::kCancelled);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);

  // A cancelled flag is cleared by the next check, so a check already waiting goes on,
  // with the new one's detection.
  monitor_->checkWithTimeout(45, record());
  portal_->detectWithTimeoutAnswer.completeNext(false, noAnswer);
  main_->drain();
  monitor_->cancel();
  // The new check is asked at once (third detection). The check cancelled just before goes on and
  // shares that detection. Both answers are expected after its success.
  monitor_->checkWithTimeout(45, record());
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
  clock_->advance(2s);
  main_->drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
  EXPECT_EQ(answers_.size(), 1u);
  portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt);
  main_->drain();
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_FALSE(answers_[1].error);
  EXPECT_FALSE(answers_[2].error);
}

// A check that comes while another waits out the pause after a failure starts the next
// detection at once, for both; the pause it replaced asks nothing when it ends.
TEST_F(ReachabilityMonitorTest, ANewCheckDuringThePauseAsksAtOnceForBoth) {
  start();
  const auto timedOut = HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut);
  monitor_->checkWithTimeout(45, record());
  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, timedOut));
  main_->drain();
  clock_->advance(1s);
  main_->drain();
  // Comes 1 s into the first check's pause and asks the second detection immediately, for both
  // checks.
  monitor_->checkWithTimeout(45, true, record());
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  // Both wait out the pause after this failure, from 1 s to 3 s.
  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, timedOut));
  main_->drain();
  clock_->advance(1s);
  main_->drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  clock_->advance(1s);
  main_->drain();
  // The shared pause ran from the failure at 1 s, so the third detection is asked at 3 s.
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);

  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(true, std::nullopt));
  main_->drain();
  ASSERT_EQ(answers_.size(), 2u);
  for (const Answer& answer : answers_) {
    EXPECT_TRUE(answer.captivePortal);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, HalcyraErrorDomain::kCaptivePortal);
    EXPECT_DOUBLE_EQ(answer.atSecond, answers_[0].atSecond);
  }
  clock_->advance(10s);
  main_->drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
}

// A burst of checks during a detection, which may have begun on the network before, adds
// no detection: they take the answer of the next one, asked as soon as it ends.
TEST_F(ReachabilityMonitorTest, ChecksDuringADetectionTakeTheNextOneAskedOnceItEnds) {
  start();
  monitor_->checkWithTimeout(45, true, record());
  // The 50 checks arrive while the first detection runs, so none of them asks one.
  for (int i = 0; i < 50; ++i) monitor_->checkWithTimeout(45, true, record());
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);

  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt));
  main_->drain();
  // The first detection answers only the first check and immediately asks the second one for the
  // 50 waiting checks.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].error);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);

  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(true, std::nullopt));
  main_->drain();
  EXPECT_EQ(answers_.size(), 51u);
  for (std::size_t i = 1; i < answers_.size(); ++i) EXPECT_TRUE(answers_[i].captivePortal) << i;
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
}

// Checks that share failing detections each end by their own deadline.
TEST_F(ReachabilityMonitorTest, SharedChecksEndEachByItsOwnDeadline) {
  start();
  monitor_->checkWithTimeout(5, record());
  monitor_->checkWithTimeout(45, record());
  const auto timedOut = HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut);
  // The check with a timeout of 5 ends on the failure past its deadline. The one with 45 goes on
  // retrying through the 12 s run.
  const auto askedAt = runDetections(std::chrono::seconds(12), 0s, timedOut);
  // The second came during the first detection: the next is asked at once for it.
  EXPECT_EQ(askedAt, (std::vector<double>{0, 0, 2, 4, 6, 8, 10, 12}));
  ASSERT_EQ(answers_.size(), 1u);
  // As alone: the failure that comes past the deadline ends it.
  EXPECT_DOUBLE_EQ(answers_[0].atSecond, 6);
  ASSERT_TRUE(answers_[0].error);
  EXPECT_EQ(answers_[0].error->code, HalcyraErrorDomain::kTimedOut);
}

// A detector that runs a hook inside its detection call, before it takes the detection.
class HookedPortal final : public CaptivePortal {
 public:
  explicit HookedPortal(std::shared_ptr<testing::FakeCaptivePortal> fake)
      : fake_(std::move(fake)) {}

  std::string host() const override { return fake_->host(); }
  void detectWithTimeout(double seconds, DetectCompletion completion) override {
    if (const auto hook = std::exchange(duringNextDetection, nullptr)) hook();
    fake_->detectWithTimeout(seconds, std::move(completion));
  }

  std::function<void()> duringNextDetection;

 private:
  const std::shared_ptr<testing::FakeCaptivePortal> fake_;
};

// Another thread's check that lands inside the call that asks the detector joins the
// detection under way instead of asking one more, and is answered by the next.
TEST_F(ReachabilityMonitorTest, ACheckLandingInsideTheDetectionCallAsksNoSecondDetection) {
  const auto hooked = std::make_shared<HookedPortal>(portal_);
  monitor_ = ReachabilityMonitor::create(
      hooked, killSwitch_, main_, [this] { return target_; }, setup_);
  setup_->drain();
  bool returned = false;
  std::size_t detectionsInside = 0;
  // Runs another thread's check while the first call is inside the detector. The wait is bounded
  // by 5 s, so a blocked check shows up as returned being false instead of a hang.
  hooked->duringNextDetection = [&] {
    std::promise<void> done;
    std::thread other([&] {
      monitor_->checkWithTimeout(45, true, record());
      done.set_value();
    });
    returned = done.get_future().wait_for(5s) == std::future_status::ready;
    // Joins when the check returned, otherwise detaches so the test does not hang. The ASSERT at
    // 934 then fails.
    returned ? other.join() : other.detach();
    // The fake has not been called yet, so a nonzero count would mean the other thread asked its
    // own detection.
    detectionsInside = portal_->recorder.count("detectWithTimeout");
  };
  monitor_->checkWithTimeout(45, true, record());
  ASSERT_TRUE(returned);
  EXPECT_EQ(detectionsInside, 0u);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);

  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt));
  main_->drain();
  EXPECT_EQ(answers_.size(), 1u);
  // The check that joined inside the call is answered by the next detection, asked as soon as the
  // first ends.
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  ASSERT_TRUE(portal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt));
  main_->drain();
  EXPECT_EQ(answers_.size(), 2u);
}

TEST_F(ReachabilityMonitorTest, DestructionStopsTheTargetAndSilencesPendingChecks) {
  start();
  monitor_->checkWithTimeout(45, record());
  // This report is not drained before destruction, so its delivery afterwards must be harmless.
  target_->report(kReachable);
  monitor_.reset();
  EXPECT_FALSE(target_->scheduled());
  EXPECT_FALSE(target_->hasCallback());
  // The late failure and the following 2 s pause must neither retry nor call the recorded
  // completion.
  portal_->detectWithTimeoutAnswer.completeNext(
      false, HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut));
  main_->drain();
  clock_->advance(2s);
  main_->drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);
  EXPECT_TRUE(answers_.empty());
}

}  // namespace
}  // namespace quillet
