/*
 * Exercises ScriptedCompletion through fakes: held completions wait in call order until the test
 * answers them, and a scripted answer runs at once. Each operation's completions are scripted
 * separately. When the fake has a queue, every answer, including an immediate scripted one, runs
 * only once that queue is drained.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/ScriptedCompletion.h"

using platform::DispatchQueue;
using platform::Error;
using platform::OptionalError;
using quillet::testing::FakeKillSwitch;
using quillet::testing::FakeVpnSessionManager;

namespace {

// Answered completions report this error by its code, 9013.
const Error kRefused{"com.korvel.osx.halcyra.error", 9013, "Service disconnected"};

TEST(ScriptedCompletionTest, HeldCompletionsWaitForTheTestAndAreAnsweredInCallOrder) {
  FakeKillSwitch killSwitch;
  std::vector<std::string> answers;
  // Each completion appends its name and then either the error code or "ok".
  const auto completion = [&](std::string name) {
    return [&answers, name](const OptionalError& error) {
      answers.push_back(name + (error ? " " + std::to_string(error->code) : " ok"));
    };
  };
  killSwitch.setWithActive(true, completion("first"));
  killSwitch.setWithActive(false, completion("second"));
  killSwitch.setWithActive(true, completion("third"));
  // handle drops an empty completion, so three are kept while four calls are recorded.
  killSwitch.setWithActive(false, {});  // an empty completion is recorded, never kept
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(killSwitch.setWithActiveAnswer.pendingCount(), 3u);
  EXPECT_EQ(killSwitch.recorder.count("setWithActive"), 4u);

  // completeNext answers the oldest kept completion, here "first".
  EXPECT_TRUE(killSwitch.setWithActiveAnswer.completeNext(kRefused));
  EXPECT_EQ(answers, (std::vector<std::string>{"first 9013"}));
  // The remaining two are answered with no error, and the count returned is 2.
  EXPECT_EQ(killSwitch.setWithActiveAnswer.completeAll(std::nullopt), 2u);
  EXPECT_EQ(answers, (std::vector<std::string>{"first 9013", "second ok", "third ok"}));
  // Nothing is kept any more, so there is nothing to answer.
  EXPECT_FALSE(killSwitch.setWithActiveAnswer.completeNext(std::nullopt));
  // The other operations' completions are scripted apart.
  EXPECT_EQ(killSwitch.setWithEnabledAnswer.pendingCount(), 0u);
}

TEST(ScriptedCompletionTest, AScriptedAnswerRunsAtOnceOnTheCallingThreadUntilHeldAgain) {
  FakeKillSwitch killSwitch;
  // From now on each state call is answered at once with these four values.
  killSwitch.stateAnswer.answerWith(true, false, true, kRefused);
  int calls = 0;
  killSwitch.state([&](bool enabled, bool active, bool allowLocal, const OptionalError& error) {
    ++calls;
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(active);
    EXPECT_TRUE(allowLocal);
    EXPECT_EQ(error, kRefused);
  });
  // There is no queue, so the answer ran inside the call itself.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(killSwitch.stateAnswer.pendingCount(), 0u);

  // hold returns to keeping completions, so the next call waits until completeAll.
  killSwitch.stateAnswer.hold();
  killSwitch.state([&](bool, bool, bool, const OptionalError&) { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(killSwitch.stateAnswer.completeAll(false, false, false, std::nullopt), 1u);
  EXPECT_EQ(calls, 2);
}

TEST(ScriptedCompletionTest, AFakeGivenAQueueAnswersOnlyOnThatQueue) {
  const auto queue = DispatchQueue::createDriven("test.sessionAnswers");
  FakeVpnSessionManager sessionManager(queue);
  std::vector<std::string> answers;
  const auto completion = [&](std::string name) {
    return [&answers, queue, name](const OptionalError& error) {
      EXPECT_TRUE(queue->isCurrent());
      answers.push_back(name + (error ? " failed" : " ok"));
    };
  };

  // Even a scripted immediate answer is posted to the queue, not run inline.
  sessionManager.disconnectWithReasonAnswer.answerWith(std::nullopt);
  sessionManager.disconnectWithReason(2, completion("disconnect"));
  sessionManager.connectWithReason(131, completion("connect"));
  // A manually completed answer is queued the same way.
  EXPECT_TRUE(sessionManager.connectWithReasonAnswer.completeNext(kRefused));
  EXPECT_TRUE(answers.empty());

  // Draining runs both answers in the order they were delivered.
  EXPECT_EQ(queue->drain(), 2u);
  EXPECT_EQ(answers, (std::vector<std::string>{"disconnect ok", "connect failed"}));
}

}  // namespace
