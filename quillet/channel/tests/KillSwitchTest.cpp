/*
 * Checks the KillSwitch mirror against a strict mock of the service proxy. The mirror keeps a
 * local copy of the daemon's enabled, active and allow-local-networks flags. A new mirror asks the
 * daemon for its state only when the driven main queue is drained. Set calls change the local
 * flags at once and send the command; a failed command puts the previous flags back, logs an error
 * and queries the daemon again. Command completions are captured with SaveArg and called later, so
 * the optimistic state can be checked before the daemon answers, and each proxy call must be
 * expected before the step that causes it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/RecordingLogger.h"
#include "quillet/channel/KillSwitch.h"
#include "quillet/channel/tests/MockServiceProxy.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::SaveArg;
using ::testing::StrictMock;

// Error used for every scripted failure; tests compare reported errors with it, and its
// description appears inside the logged error lines.
const platform::Error kDisconnected =
    HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, "Service disconnected");

class KillSwitchTest : public ::testing::Test {
 protected:
  // The recorder is installed globally so errorLines and the info-line check can read what
  // KillSwitch logged; TearDown clears the global so it no longer points at this fixture's
  // recorder.
  void SetUp() override { platform::Logger::setGlobal(logger_); }
  void TearDown() override { platform::Logger::setGlobal(nullptr); }

  // A mirror that has taken the daemon's (enabled, active, allow-local) state.
  std::shared_ptr<KillSwitch> makeKillSwitch(bool enabled, bool active, bool allowLocal) {
    // create only queues the first state query on mainQueue_, so the expectation can still be set
    // after it and is met by the drain below.
    auto killSwitch = KillSwitch::create(service_, mainQueue_);
    EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_))
        .WillOnce([=](const ServiceProxyProtocol::KillSwitchCompletion& completion) {
          // The mock answers synchronously inside the call, so the mirror holds these values once
          // drain returns.
          completion(enabled, active, allowLocal, std::nullopt);
        });
    mainQueue_->drain();
    return killSwitch;
  }

  // The next state query fails, as it does while the daemon is away.
  void expectFailingStateQuery() {
    EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_))
        .WillOnce([](const ServiceProxyProtocol::KillSwitchCompletion& completion) {
          // The values sent with the error are all false, but the tests show the mirror ignores
          // them: a roll-back restores the flags held before the command, not these.
          completion(false, false, false, kDisconnected);
        });
  }

  // Returns, in logging order, the messages of Error-level lines logged under the given function
  // name, which is the selector-style string KillSwitch logs with.
  std::vector<std::string> errorLines(const std::string& function) const {
    std::vector<std::string> lines;
    for (const auto& line : logger_->lines()) {
      if (line.level == platform::LogLevel::Error && line.function == function) {
        lines.push_back(line.message);
      }
    }
    return lines;
  }

  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<StrictMock<testing::MockServiceProxy>> service_ =
      std::make_shared<StrictMock<testing::MockServiceProxy>>();
  // A driven queue runs posted work only when the test calls drain, which lets tests look at the
  // mirror before its first query.
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main");
};

TEST_F(KillSwitchTest, TakesTheDaemonsStateOnTheFirstMainQueueTurn) {
  auto killSwitch = KillSwitch::create(service_, mainQueue_);
  // Before the first drain the mirror reports false, not the daemon's state.
  EXPECT_FALSE(killSwitch->enabled());
  EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_)).WillOnce([](const auto& completion) {
    completion(true, true, true, std::nullopt);
  });
  mainQueue_->drain();
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());
  EXPECT_TRUE(killSwitch->allowAccessToLocalNetworks());

  // A failed query reports what the daemon sent but leaves the mirror alone.
  expectFailingStateQuery();
  bool reported = false;
  // The callback gets the failed reply's values as sent (enabled false) and runs before state
  // returns, while enabled() keeps the true taken earlier.
  killSwitch->state([&](bool enabled, bool, bool, const platform::OptionalError& error) {
    reported = true;
    EXPECT_FALSE(enabled);
    EXPECT_EQ(error, kDisconnected);
  });
  EXPECT_TRUE(reported);
  EXPECT_TRUE(killSwitch->enabled());
}

TEST_F(KillSwitchTest, ASetShowsAtOnceAndIsConfirmedByTheDaemon) {
  auto killSwitch = makeKillSwitch(false, false, false);
  ServiceProxyProtocol::CommandCompletion reply;
  // The block is active only while the switch is also on.
  EXPECT_CALL(*service_, setKillSwitch(false, false, true, _)).WillOnce(SaveArg<3>(&reply));
  killSwitch->setWithEnabled(false, true, true, nullptr);
  EXPECT_FALSE(killSwitch->active());

  EXPECT_CALL(*service_, setKillSwitch(true, true, true, _)).WillOnce(SaveArg<3>(&reply));
  // Starting from kDisconnected makes the check after reply prove that the completion ran with no
  // error.
  platform::OptionalError reported = kDisconnected;
  killSwitch->setWithEnabled(true, true, true,
                             [&](const platform::OptionalError& error) { reported = error; });
  // Both flags already read true before the daemon has answered.
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());
  reply(std::nullopt);
  EXPECT_EQ(reported, std::nullopt);
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());
  EXPECT_TRUE(killSwitch->allowAccessToLocalNetworks());
}

TEST_F(KillSwitchTest, AFailedSetReturnsToThePreviousStateAndReadsTheDaemonAgain) {
  auto killSwitch = makeKillSwitch(false, false, true);
  ServiceProxyProtocol::CommandCompletion reply;
  EXPECT_CALL(*service_, setKillSwitch(true, true, false, _)).WillOnce(SaveArg<3>(&reply));
  platform::OptionalError reported;
  killSwitch->setWithEnabled(true, true, false,
                             [&](const platform::OptionalError& error) { reported = error; });
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_TRUE(killSwitch->active());

  // The failing reply triggers a re-read straight away, so the query has to be expected before
  // reply is called.
  expectFailingStateQuery();
  reply(kDisconnected);
  EXPECT_EQ(reported, kDisconnected);
  // Rolled back to the state before the command, (false, false, true), although the command asked
  // for (true, true, false).
  EXPECT_FALSE(killSwitch->enabled());
  EXPECT_FALSE(killSwitch->active());
  EXPECT_TRUE(killSwitch->allowAccessToLocalNetworks());
  // The message lists the three requested flags, then the error's description.
  EXPECT_EQ(errorLines("set(enabled:active:allowAccessToLocalNetworks:completion:)"),
            std::vector<std::string>{"Failed to set Kill Switch [true, true, false, Service "
                                     "disconnected]"});

  // When the daemon answers the re-read, its state wins.
  EXPECT_CALL(*service_, setKillSwitch(true, false, false, _)).WillOnce(SaveArg<3>(&reply));
  // This set also fails, but the re-read answers (true, false, false), so the mirror ends with the
  // daemon's values instead of the (false, false, true) it held before.
  killSwitch->setWithEnabled(true, false, false, nullptr);
  EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_)).WillOnce([](const auto& completion) {
    completion(true, false, false, std::nullopt);
  });
  reply(HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure,
                                 "Kill switch configuration not provided"));
  EXPECT_TRUE(killSwitch->enabled());
  EXPECT_FALSE(killSwitch->allowAccessToLocalNetworks());
}

TEST_F(KillSwitchTest, ActivationIsLoggedAndRolledBackWhenItFails) {
  auto killSwitch = makeKillSwitch(true, false, false);
  ServiceProxyProtocol::CommandCompletion reply;
  // setWithActive sends only the active flag, through setKillSwitchActive, whose completion is
  // argument 1.
  EXPECT_CALL(*service_, setKillSwitchActive(true, _)).WillOnce(SaveArg<1>(&reply));
  platform::OptionalError reported;
  killSwitch->setWithActive(true, [&](const platform::OptionalError& error) { reported = error; });
  EXPECT_TRUE(killSwitch->active());

  expectFailingStateQuery();
  reply(kDisconnected);
  EXPECT_EQ(reported, kDisconnected);
  EXPECT_FALSE(killSwitch->active());
  EXPECT_EQ(
      errorLines("set(active:completion:)"),
      std::vector<std::string>{"Failed to (de)activate Kill Switch [true, Service disconnected]"});

  EXPECT_CALL(*service_, setKillSwitchActive(true, _)).WillOnce(SaveArg<1>(&reply));
  killSwitch->setWithActive(true, nullptr);
  reply(std::nullopt);
  EXPECT_TRUE(killSwitch->active());
  std::vector<std::string> infoLines;
  for (const auto& line : logger_->lines()) {
    if (line.level == platform::LogLevel::Info) infoLines.push_back(line.message);
  }
  // Two info lines although the first activation failed, so the line is written for each
  // activation request whatever the daemon answers.
  EXPECT_EQ(infoLines, (std::vector<std::string>{"Kill Switch active", "Kill Switch active"}));
}

TEST_F(KillSwitchTest, ObserversSeeEveryChangeOfEachFlagIncludingRollBacks) {
  auto killSwitch = KillSwitch::create(service_, mainQueue_);
  std::vector<std::string> changes;
  const auto follow = [&](Observable<bool>& flag, std::string name) {
    // Observers get the new and the old value; the filter keeps only real changes, so a write that
    // leaves a flag as it was adds nothing.
    return flag.observe([&changes, name](bool now, bool before) {
      if (now != before) changes.push_back(name + (now ? " on" : " off"));
    });
  };
  const auto enabled = follow(killSwitch->enabledObservable(), "enabled");
  const auto active = follow(killSwitch->activeObservable(), "active");
  const auto allowLocal = follow(killSwitch->allowAccessToLocalNetworksObservable(), "local");

  EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_)).WillOnce([](const auto& completion) {
    completion(false, false, true, std::nullopt);
  });
  mainQueue_->drain();
  // The first answer (false, false, true) changes only the allow-local flag, which starts off like
  // the others.
  EXPECT_EQ(changes, std::vector<std::string>{"local on"});

  // Optimistic changes, then their roll-back when the daemon cannot be reached.
  changes.clear();
  ServiceProxyProtocol::CommandCompletion reply;
  EXPECT_CALL(*service_, setKillSwitch(true, true, true, _)).WillOnce(SaveArg<3>(&reply));
  killSwitch->setWithEnabled(true, true, true, nullptr);
  expectFailingStateQuery();
  reply(kDisconnected);
  EXPECT_CALL(*service_, setKillSwitchActive(true, _)).WillOnce(SaveArg<1>(&reply));
  // setWithActive raises active on its own even while enabled is back off, giving the fifth entry,
  // and its failure lowers it again.
  killSwitch->setWithActive(true, nullptr);
  expectFailingStateQuery();
  reply(kDisconnected);
  EXPECT_EQ(changes, (std::vector<std::string>{"enabled on", "active on", "enabled off",
                                               "active off", "active on", "active off"}));

  // A confirmed change and the daemon's own answer.
  changes.clear();
  EXPECT_CALL(*service_, setKillSwitch(true, false, false, _)).WillOnce(SaveArg<3>(&reply));
  killSwitch->setWithEnabled(true, false, false, nullptr);
  reply(std::nullopt);
  EXPECT_CALL(*service_, killSwitchWithCompletionHandler(_)).WillOnce([](const auto& completion) {
    completion(true, true, false, std::nullopt);
  });
  killSwitch->state(nullptr);
  // The confirmed set turns enabled on and local off; the later successful query turns active on,
  // so a successful state query does update the mirror.
  EXPECT_EQ(changes, (std::vector<std::string>{"enabled on", "local off", "active on"}));
}

TEST_F(KillSwitchTest, ContinuationsOfAMirrorThatIsGoneOnlyCallTheCompletion) {
  auto killSwitch = makeKillSwitch(false, false, false);
  ServiceProxyProtocol::CommandCompletion reply;
  EXPECT_CALL(*service_, setKillSwitch(true, true, true, _)).WillOnce(SaveArg<3>(&reply));
  platform::OptionalError reported;
  killSwitch->setWithEnabled(true, true, true,
                             [&](const platform::OptionalError& error) { reported = error; });
  // After this only the caller's completion may run; the strict mock turns any further proxy call
  // into a test failure.
  killSwitch.reset();
  reply(kDisconnected);  // no re-read: the mirror is gone
  EXPECT_EQ(reported, kDisconnected);
}

}  // namespace
}  // namespace quillet
