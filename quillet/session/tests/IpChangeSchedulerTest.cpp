/*
 * Tests the IP-change scheduler against a fake VPN session, a virtual clock and a driven main
 * queue, so that timers fire only when a test advances the clock. Settings live in a temporary
 * defaults file. The session's connected flag, connection time and user request count are set
 * before each scheduler is made. Tests count recorded changeIpAddressWithDisconnectReason calls
 * and complete the fake's pending answers to simulate how a change ends. Every timing check
 * advances to 1 ms before the expected moment and then 1 ms more, which pins the exact firing
 * time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/IpChangeScheduler.h"
#include "quillet/testing/FakeVpnSessionManager.h"

using namespace std::chrono_literals;

namespace {

using quillet::session::IpChangeScheduler;
using quillet::testing::RecordedCall;

// A base connection time in wall-clock seconds since the epoch, stored as a double like the
// session's connected time.
constexpr double kNow = 1'700'000'000;

class IpChangeSchedulerTest : public ::testing::Test {
 protected:
  // Settles before returning, so the initial arming has reached the main queue before a test moves
  // the clock.
  std::shared_ptr<IpChangeScheduler> makeScheduler() {
    auto scheduler = IpChangeScheduler::create(defaults_, session_, logger_, main_);
    settle(*scheduler);
    return scheduler;
  }
  // Lets the re-arm requests reach the main queue and run there.
  void settle(const IpChangeScheduler& scheduler) {
    // The scheduler's own queue is drained first because its work posts onto main. Draining main
    // first could miss those posts.
    scheduler.queue()->waitUntilAllOperationsAreFinished();
    main_->drain();
  }
  // Moves the virtual clock, then drains main so every timer due by the new time runs.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }
  std::size_t changes() const {
    return session_->recorder.count("changeIpAddressWithDisconnectReason");
  }
  // nullopt removes the key, which exercises the case where no period is set.
  void setPeriod(std::optional<std::int64_t> period) {
    if (period) {
      defaults_->setObject(platform::PropertyValue(*period), IpChangeScheduler::kPeriodKey);
    } else {
      defaults_->removeObjectForKey(IpChangeScheduler::kPeriodKey);
    }
  }

  platform::testing::TemporaryDirectory folder_;
  // Tests at 305 open this same file through a second instance to simulate another process
  // writing.
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<quillet::testing::FakeVpnSessionManager> session_ =
      std::make_shared<quillet::testing::FakeVpnSessionManager>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
};

TEST_F(IpChangeSchedulerTest, FiresOncePeriodOfConnectedTimeHasPassed) {
  struct Case {
    std::optional<std::int64_t> period;
    double connectedAgo;
    bool connected;
    std::optional<platform::Clock::Duration> delay;  // none: never fires
  };
  // The table expects the delay to be the period minus the connected time. Worked cases: period
  // 120, connected 100 s ago, gives 20 s. Periods under 60 behave as 60: 30 gives 60 s, and 59
  // with 10 s already connected gives 50 s. An overdue period (90 s against 1000 s connected)
  // gives 1 s. A zero, negative or missing period, or a VPN that is down, never fires.
  const Case cases[] = {
      {120, 0, true, 120s},
      {120, 100, true, 20s},
      {30, 0, true, 60s},
      {59, 10, true, 50s},
      {90, 1000, true, 1s},
      {0, 0, true, std::nullopt},
      {-5, 0, true, std::nullopt},
      {std::nullopt, 0, true, std::nullopt},
      {120, 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period.value_or(-999) << " ago "
                                    << c.connectedAgo << " connected " << c.connected);
    session_->recorder.clearCalls();
    setPeriod(c.period);
    // The connected time is wall-clock seconds, so the case's age is subtracted from the virtual
    // clock's current wall time.
    const double start =
        std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
    session_->connectedTimeValue = start - c.connectedAgo;
    session_->connected().setValue(c.connected);
    // The value 4 is what the scheduler sees when it arms. The expected call argument shows that
    // it keeps this value rather than the later 5.
    session_->userRequestsValue = 4;
    {
      const auto scheduler = makeScheduler();
      // The user asks something after the timer was armed: the change must give way.
      session_->userRequestsValue = 5;
      // continue leaves the inner block, so this case's scheduler is destroyed before the next
      // case starts.
      if (!c.delay) {
        advance(24h);
        EXPECT_EQ(changes(), 0u);
        continue;
      }
      advance(*c.delay - 1ms);
      EXPECT_EQ(changes(), 0u);
      advance(1ms);
      ASSERT_EQ(session_->recorder.calls("changeIpAddressWithDisconnectReason"),
                (std::vector<RecordedCall>{{"changeIpAddressWithDisconnectReason",
                                            {platform::PropertyValue(std::int64_t{12}),
                                             platform::PropertyValue(std::int64_t{7}),
                                             // The user's requests when it was armed.
                                             platform::PropertyValue(std::int64_t{4})}}}));
      // One shot: nothing more until the change reports the session again.
      advance(24h);
      EXPECT_EQ(changes(), 1u);
    }
  }
  // After all cases, the newest log line must be the scheduling message at info level. This holds
  // even though the last case, with the VPN down, never fires.
  ASSERT_FALSE(logger_->lines().empty());
  EXPECT_EQ(logger_->lines().back().message, "Scheduled IP change");
  EXPECT_EQ(logger_->lines().back().function, "scheduleIpAddressChange()");
  EXPECT_EQ(logger_->lines().back().level, platform::LogLevel::Info);
}

// A change that did not happen leaves the VPN up, and so no report re-arms the timer.
TEST_F(IpChangeSchedulerTest, ChangeThatEndsWithTheVpnUpIsAskedAgainAtTheNextPeriodEnd) {
  struct Case {
    const char* name;
    // After the first change was asked.
    platform::Clock::Duration answeredAfter;
    platform::OptionalError answer;
    bool connectedThen;
    // Since the connection came up; none: no further change.
    std::optional<platform::Clock::Duration> nextChange;
  };
  const platform::Error cancelled = quillet::HalcyraErrorDomain::make(
      quillet::HalcyraErrorDomain::kCancelled, "cancelled by a later request of the user");
  // The first change comes at 120 s. When it is cancelled, the next one falls on the next period
  // end after the answer. Answered at 130 s, it lands at 240 s. Answered at 370 s, it lands at 480
  // s. Answered exactly at 240 s, that end does not count, so it lands at 360 s.
  const Case cases[] = {
      {"cancelled", 10s, cancelled, true, 240s},
      {"cancelled after more than a period", 250s, cancelled, true, 480s},
      {"cancelled at a period end", 120s, cancelled, true, 360s},
      // The change's own reports re-arm.
      {"done", 10s, std::nullopt, true, std::nullopt},
      {"cancelled with the VPN down", 10s, cancelled, false, std::nullopt},
  };
  setPeriod(120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->recorder.clearCalls();
    // The monotonic start time, from which each case's absolute target for the next change is
    // computed.
    const auto connectedAt = clock_->now();
    session_->connectedTimeValue =
        std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
    session_->connected().setValue(true);
    session_->userRequestsValue = 4;
    const auto scheduler = makeScheduler();
    advance(120s);
    ASSERT_EQ(changes(), 1u);

    session_->userRequestsValue = 5;
    advance(c.answeredAfter);
    if (!c.connectedThen) session_->connected().setValue(false);
    // completeNext reports whether a change request was pending. Here it must be the one asked at
    // 120 s.
    ASSERT_TRUE(session_->changeIpAddressWithDisconnectReasonAnswer.completeNext(c.answer));
    settle(*scheduler);
    if (!c.nextChange) {
      advance(24h);
      EXPECT_EQ(changes(), 1u);
      continue;
    }
    // Advances to 1 ms before connectedAt plus the expected time, whatever time the answer already
    // used up.
    advance(connectedAt + *c.nextChange - clock_->now() - 1ms);
    EXPECT_EQ(changes(), 1u);
    advance(1ms);
    ASSERT_EQ(changes(), 2u);
    // The user's requests when it was armed again.
    EXPECT_EQ(session_->recorder.calls("changeIpAddressWithDisconnectReason").back().arguments,
              (platform::PropertyValue::Array{platform::PropertyValue(std::int64_t{12}),
                                              platform::PropertyValue(std::int64_t{7}),
                                              platform::PropertyValue(std::int64_t{5})}));
    // Clears any outstanding change requests with success, so no pending answer leaks into the
    // next case.
    session_->changeIpAddressWithDisconnectReasonAnswer.completeAll(std::nullopt);
    settle(*scheduler);
  }
}

TEST_F(IpChangeSchedulerTest, SessionReportsAndRequestsRearm) {
  setPeriod(300);
  session_->connectedTimeValue = kNow;
  session_->connected().setValue(true);
  auto scheduler = makeScheduler();

  // A disconnect disarms; the reconnect arms again from its own connection time.
  advance(100s);
  // Dropping the connection 100 s in disarms the timer. The following hour proves nothing fires
  // while down.
  session_->connected().setValue(false);
  settle(*scheduler);
  advance(1h);
  EXPECT_EQ(changes(), 0u);
  session_->connectedTimeValue = kNow + 3600 + 100;
  session_->connected().setValue(true);
  settle(*scheduler);
  // The period counts from the reported reconnection time, so 299 s is too early and 300 s fires.
  advance(299s);
  EXPECT_EQ(changes(), 0u);
  advance(1s);
  EXPECT_EQ(changes(), 1u);

  // The main application writes a new period through its own copy of the settings and
  // asks to re-arm: the scheduler takes the new value in first.
  session_->connectedTimeValue = kNow + 3999;
  // A second defaults object on the same file stands in for the main application. The scheduler
  // must re-read the file to see 600.
  auto mainApplication = platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  mainApplication->setObject(platform::PropertyValue(std::int64_t{600}),
                             IpChangeScheduler::kPeriodKey);
  scheduler->scheduleIpAddressChange();
  settle(*scheduler);
  advance(598s);
  EXPECT_EQ(changes(), 1u);
  advance(1s);
  EXPECT_EQ(changes(), 2u);

  // A scheduler that is gone changes nothing, and its observer stays harmless.
  scheduler->scheduleIpAddressChange();
  settle(*scheduler);
  // The test's reference is dropped after one last re-arm. Toggling connected afterwards checks
  // that whatever observer remains causes no change.
  scheduler.reset();
  session_->connected().setValue(true);
  advance(24h);
  main_->drain();
  EXPECT_EQ(changes(), 2u);
}

}  // namespace
