/*
 * Tests how Application terminates in response to its delegate's replies. The delegate records
 * each callback and answers should-terminate from a script. The main queue is either run by run()
 * on its own thread or driven by hand with drain(). Each check compares the application's state
 * and the ordered callback names against the expected ones.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/testing/WaitUntil.h"
#include "platform/workspace/Application.h"

namespace {

using platform::Application;
using platform::TerminateReply;
using State = platform::Application::State;

// Records each call and answers should-terminate as scripted (now when nothing is left).
class RecordingDelegate final : public platform::ApplicationDelegate {
 public:
  explicit RecordingDelegate(std::deque<TerminateReply> replies = {})
      : replies_(std::move(replies)) {}

  void applicationDidFinishLaunching(const platform::Notification& notification) override {
    record("didFinishLaunching:" + notification.name);
  }
  // Recorded before the lock is taken, since record() locks the same non-recursive mutex. An
  // exhausted script answers now.
  TerminateReply applicationShouldTerminate(Application&) override {
    record("shouldTerminate");
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return TerminateReply::now;
    const TerminateReply reply = replies_.front();
    replies_.pop_front();
    return reply;
  }
  void applicationWillTerminate(const platform::Notification& notification) override {
    record("willTerminate:" + notification.name);
  }

  // Returns a copy under the lock, because callbacks may record on the main thread while the test
  // reads.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::deque<TerminateReply> replies_;
  std::vector<std::string> events_;
};

const std::string kLaunched = "didFinishLaunching:NSApplicationDidFinishLaunchingNotification";
const std::string kAsked = "shouldTerminate";
const std::string kTerminated = "willTerminate:NSApplicationWillTerminateNotification";

class ApplicationTest : public ::testing::Test {
 protected:
  // Calls finishLaunching twice, while every expected sequence holds kLaunched once, so a second
  // call must post nothing more.
  std::shared_ptr<Application> launch(std::shared_ptr<RecordingDelegate> delegate) {
    auto application = Application::create(queue_);
    application->setDelegate(delegate);
    application->finishLaunching();
    application->finishLaunching();
    queue_->drain();
    return application;
  }

  const std::shared_ptr<platform::DispatchQueue> queue_ =
      platform::DispatchQueue::createDriven("test.main");
};

TEST_F(ApplicationTest, TerminateLaterWaitsForTheReplyFromAnotherThread) {
  const auto delegate = std::make_shared<RecordingDelegate>(std::deque{TerminateReply::later});
  const auto application = Application::create(queue_);
  application->setDelegate(delegate);
  int exitStatus = -1;
  // run() blocks until termination, so it gets its own thread. exitStatus is written there and
  // read only after join().
  std::thread mainThread([&] { exitStatus = application->run(); });
  // Failures here go on to the reply, so the main thread still ends and is joined.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return application->state() == State::running; }));

  application->terminate();
  EXPECT_TRUE(
      platform::testing::waitUntil([&] { return application->state() == State::awaitingReply; }));
  EXPECT_EQ(delegate->events(), (std::vector{kLaunched, kAsked}));

  // The reply comes from a third thread, checking that an awaited reply need not arrive on the
  // main thread.
  std::thread([&] { application->replyToApplicationShouldTerminate(true); }).join();
  mainThread.join();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(application->state(), State::terminated);
  EXPECT_EQ(delegate->events(), (std::vector{kLaunched, kAsked, kTerminated}));
}

TEST_F(ApplicationTest, TheDelegatesAnswerDecidesTermination) {
  struct Case {
    const char* name;
    std::deque<TerminateReply> replies;
    // Asked after the first terminate() has been handled: true or false replies, or
    // 'T' for another terminate().
    std::string thenAsked;
    State expectedState;
    std::vector<std::string> expectedEvents;
  } cases[] = {
      {"now", {TerminateReply::now}, "", State::terminated, {kLaunched, kAsked, kTerminated}},
      {"cancel", {TerminateReply::cancel}, "", State::running, {kLaunched, kAsked}},
      {"cancel, then asked again",
       {TerminateReply::cancel, TerminateReply::now},
       "T",
       State::terminated,
       {kLaunched, kAsked, kAsked, kTerminated}},
      {"later, replied false", {TerminateReply::later}, "0", State::running, {kLaunched, kAsked}},
      {"later, replied false, asked again",
       {TerminateReply::later, TerminateReply::now},
       "0T",
       State::terminated,
       {kLaunched, kAsked, kAsked, kTerminated}},
      {"later, terminate while awaiting is not asked twice",
       {TerminateReply::later, TerminateReply::cancel},
       "T1",
       State::terminated,
       {kLaunched, kAsked, kTerminated}},
      {"reply with nothing awaited is ignored",
       {TerminateReply::cancel},
       "1",
       State::running,
       {kLaunched, kAsked}},
      {"after termination nothing is asked",
       {TerminateReply::now},
       "T1",
       State::terminated,
       {kLaunched, kAsked, kTerminated}},
  };
  // Each case gets a fresh application on the shared queue, and SCOPED_TRACE names the case in any
  // failure. For example, "T1" after later: the second terminate is not asked while a reply is
  // awaited, so the scripted cancel is never used, and the reply true terminates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto delegate = std::make_shared<RecordingDelegate>(c.replies);
    const auto application = launch(delegate);
    application->terminate();
    queue_->drain();
    for (const char step : c.thenAsked) {
      if (step == 'T') {
        application->terminate();
      } else {
        application->replyToApplicationShouldTerminate(step == '1');
      }
      queue_->drain();
    }
    EXPECT_EQ(application->state(), c.expectedState);
    EXPECT_EQ(delegate->events(), c.expectedEvents);
  }
}

TEST_F(ApplicationTest, WithoutADelegateTerminationIsNotPutOff) {
  auto delegate = std::make_shared<RecordingDelegate>(std::deque{TerminateReply::cancel});
  const auto application = launch(delegate);
  // The test held the only shown reference. The expected terminated state shows the scripted
  // cancel is not consulted once that reference is gone.
  delegate.reset();
  application->terminate();
  queue_->drain();
  EXPECT_EQ(application->state(), State::terminated);
}

TEST_F(ApplicationTest, TerminationBeforeLaunchIsDeliveredSkipsTheLaunch) {
  const auto delegate = std::make_shared<RecordingDelegate>();
  const auto application = Application::create(queue_);
  application->setDelegate(delegate);
  // Asked before run(): run() handles the request first, so the events hold no launch, only the
  // ask and the termination.
  application->terminate();
  EXPECT_EQ(application->run(), 0);
  EXPECT_EQ(application->state(), State::terminated);
  EXPECT_EQ(delegate->events(), (std::vector{kAsked, kTerminated}));
  // A terminated application does not run its queue again.
  EXPECT_EQ(application->run(), 0);
}

}  // namespace
