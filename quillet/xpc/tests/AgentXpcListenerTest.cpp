/*
 * Tests an AgentXpcListener by filing MainAppDouble peers over in-process loopback connection
 * pairs, so each test's approval is keyed on this test binary's own path. The fixture builds the
 * listener with fake telemetry, delegate and request objects. Its main queue runs on a virtual
 * clock, so timed waits end only when a test advances it. The agent's side of every connection
 * runs on a separate service queue. connect() files a peer and waits for its handshake; settle()
 * drains the service queue, then the operations queue, then pending deliveries, so counts read
 * afterwards include every delivery already started.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/AgentLog.h"
#include "quillet/testing/FakeHelperAppDelegate.h"
#include "quillet/testing/FakeHelperAppProtocol.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/RecordedValue.h"
#include "quillet/xpc/AgentXpcListener.h"
#include "quillet/xpc/XpcValues.h"
#include "quillet/xpc/tests/support/MainAppDouble.h"

namespace quillet {
namespace {

using platform::PropertyValue;
using platform::testing::waitUntil;
using ::testing::ElementsAre;
using testing::MainAppDouble;

// Resolves the running binary's path through /proc/self/exe; the doubles live in this process, so
// peers are approved or refused by this path. An empty string comes back when resolution fails.
std::string thisExecutable() {
  char path[PATH_MAX];
  return ::realpath("/proc/self/exe", path) ? std::string(path) : std::string();
}

// Arguments of one call to a content handler given to notifyYpm: whether to close, a status code
// and an optional error.
struct CloseCall {
  bool close;
  std::int64_t code;
  platform::OptionalError error;
};

class AgentXpcListenerTest : public ::testing::Test {
 protected:
  // Approves this binary as the main application with no further approved programs, so every
  // double connected counts as a main application.
  void SetUp() override { start(PeerApproval(thisExecutable(), {})); }

  // Builds a fresh listener, replacing any earlier one, and resumes it only after the delegate and
  // request object are set; tests call this again to restart with another approval or as root.
  void start(PeerApproval approval, bool runsAsRoot = false) {
    listener = AgentXpcListener::create(
        {std::move(approval), pemmit, serviceQueue, mainQueue, runsAsRoot}, nullptr);
    listener->setAppDelegate(delegate);
    listener->setRequests(requests);
    listener->resume();
  }

  // A peer of this program over a loopback pair, filed by the listener before it returns.
  std::unique_ptr<MainAppDouble> connect(std::vector<std::string> arguments) {
    // The client end gets its own queue for the double, while the service end uses the fixture's
    // serviceQueue, which settle() drains.
    auto pair = platform::xpc::Connection::makeLoopbackPair(
        platform::DispatchQueue::create("double"), serviceQueue);
    auto app = std::make_unique<MainAppDouble>(pair.client, std::move(arguments), true);
    // Acceptance is decided synchronously from the peer's approval.
    EXPECT_TRUE(listener->shouldAcceptNewConnection(pair.service));
    // The peer answers the listener's request for its launch arguments; these decide whether it is
    // filed as the foreground main application or, with {"backgroundMode"}, as a background-mode
    // instance.
    EXPECT_TRUE(waitUntil([&] { return app->answerArguments(); }));
    // Without this, a delivery sent right after connect() could be sorted before the new peer is
    // filed.
    settle();
    return app;
  }

  // Lets every message already sent reach the agent and every delivery step run.
  void settle() {
    // Service-queue work can queue operations, and operations can start deliveries, so each stage
    // is drained after the one that feeds it.
    serviceQueue->sync([] {});
    listener->operationsQueue()->sync([] {});
    listener->waitForNotifications();
  }

  static std::size_t count(const MainAppDouble& app, std::string_view name) {
    return app.callbacks()->recorder.count(name);
  }

  // Only mainQueue runs on this clock, so timers scheduled there fire only after a test calls
  // clock->advance and then drains mainQueue.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> mainQueue =
      platform::DispatchQueue::create("main", clock);
  std::shared_ptr<platform::DispatchQueue> serviceQueue =
      platform::DispatchQueue::create("service");
  std::shared_ptr<testing::FakeHelperAppDelegate> delegate =
      std::make_shared<testing::FakeHelperAppDelegate>();
  std::shared_ptr<testing::FakePemmitClient> pemmit = std::make_shared<testing::FakePemmitClient>();
  std::shared_ptr<testing::FakeHelperAppProtocol> requests =
      std::make_shared<testing::FakeHelperAppProtocol>();
  // Set by start(); a second start() drops the previous listener.
  std::shared_ptr<AgentXpcListener> listener;
};

TEST_F(AgentXpcListenerTest, SortsPeersAndReachesEachByItsDeliveries) {
  auto mainApp = connect({});
  EXPECT_TRUE(listener->mainAppInForegroundModeConnected());
  EXPECT_FALSE(listener->mainAppInBackgroundModeConnected());

  // A background-mode instance that finds a waiting delivery takes it and nothing else.
  listener->notifyBackgroundMode(
      [](HelperAppNotification& app) { app.removeAllDeliveredNotifications(); });
  // Registers the background delivery before the background peer connects, so the peer finds it
  // waiting.
  listener->waitForNotifications();
  auto background = connect({"backgroundMode"});
  EXPECT_TRUE(listener->mainAppInBackgroundModeConnected());

  // notify() reaches the foreground main application only; the background instance gets none of
  // these three deliveries.
  listener->notify([](HelperAppNotification& app) { app.transitionConnected(); });
  // The doubles run in this process, so getpid() names the foreground one; getpid() + 1 names no
  // connection, and its delivery reaches nobody. The background instance shares the pid yet gets
  // no updateBanner.
  listener->notifyWithPid(::getpid(), [](HelperAppNotification& app) { app.updateBanner(); });
  listener->notifyWithPid(::getpid() + 1,
                          [](HelperAppNotification& app) { app.manageFavorites(); });
  settle();
  ASSERT_TRUE(waitUntil([&] {
    return count(*mainApp, "transitionConnected") == 1 && count(*mainApp, "updateBanner") == 1 &&
           count(*background, "removeAllDeliveredNotifications") == 1;
  }));
  // These zero counts are read after the wait above, once the deliveries sent with them have run.
  EXPECT_EQ(count(*mainApp, "manageFavorites"), 0u);
  EXPECT_EQ(count(*mainApp, "removeAllDeliveredNotifications"), 0u);
  EXPECT_EQ(count(*background, "transitionConnected"), 0u);
  EXPECT_EQ(count(*background, "updateBanner"), 0u);

  // Ending the main application's connection starts a new activity session; ending the
  // background one does not.
  background->disconnect();
  ASSERT_TRUE(waitUntil([&] { return !listener->mainAppInBackgroundModeConnected(); }));
  // Zero after the background instance leaves, then one after the foreground main application
  // leaves.
  EXPECT_EQ(pemmit->recorder.count("startNewActivitySession"), 0u);
  mainApp->disconnect();
  ASSERT_TRUE(waitUntil([&] { return !listener->mainAppInForegroundModeConnected(); }));
  EXPECT_EQ(pemmit->recorder.count("startNewActivitySession"), 1u);
}

TEST_F(AgentXpcListenerTest, RequestsReachTheRequestsObjectAndMalformedOnesAreDropped) {
  auto mainApp = connect({});
  // Canned answers: setting the kill switch fails with code 7; reading it answers true, false and
  // no error.
  requests->setKillSwitchAnswer.answerWith(platform::Error{"D", 7});
  requests->killSwitchWithCompletionAnswer.answerWith(true, false, std::nullopt);
  std::mutex mutex;
  std::vector<PropertyValue> replies;
  auto keep = [&](PropertyValue reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  };
  // A string where a number is expected is dropped without reaching the requests object;
  // connectWithReason: sends no reply either way.
  mainApp->send("connectWithReason:", {"not a number"});
  mainApp->send("connectWithReason:", {130});
  mainApp->send("setKillSwitch:allowAccessToLocalNetworks:completion:", {true, false}, keep);
  mainApp->send("killSwitchWithCompletion:", {}, keep);
  // Only the two kill-switch requests reply, so two replies mean all four messages were handled.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return replies.size() == 2;
  }));
  auto connects = requests->recorder.calls("connectWithReason:");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].arguments.at(0), PropertyValue(130));
  std::lock_guard lock(mutex);
  // Replies are taken in sending order: the first belongs to the set request and carries the
  // code-7 error as its first argument.
  auto error = xpcvalues::errorAt(xpcvalues::arguments(replies[0]), 0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 7);
  // The read's three answered values come back unchanged as the reply's argument array, with the
  // missing error as a null value.
  EXPECT_EQ(replies[1], PropertyValue(PropertyValue::Array{true, false, PropertyValue()}));
}

TEST_F(AgentXpcListenerTest, AnotherApprovedProgramIsReachedButIsNoMainApplication) {
  // Only the other path is the main application; this binary is approved as an extra program, so
  // its connection is accepted but not counted as a main application.
  start(PeerApproval(std::string("/Applications/Other"), {thisExecutable()}));
  auto other = connect({});
  EXPECT_FALSE(listener->mainAppInForegroundModeConnected());
  // notify() and notifyWithPid() still reach an approved connection that is not the main
  // application.
  listener->notify([](HelperAppNotification& app) { app.transitionDisconnected(); });
  listener->notifyWithPid(::getpid(), [](HelperAppNotification& app) { app.updateBanner(); });
  EXPECT_TRUE(waitUntil([&] {
    return count(*other, "transitionDisconnected") == 1 && count(*other, "updateBanner") == 1;
  }));
}

// A delivery to an audience reaches the connections accepted by then that are still
// there, not those accepted later, though the number of connections is the same again.
TEST_F(AgentXpcListenerTest, AnAudienceReachesOnlyTheConnectionsAcceptedBeforeIt) {
  auto first = connect({});
  // An audience snapshots the connections accepted so far: withFirst holds only the first,
  // withBoth the first and second.
  const XpcListener::Audience withFirst = listener->audience();
  auto second = connect({});
  const XpcListener::Audience withBoth = listener->audience();
  // The listener let go of the first: ending a main application's connection starts a new
  // activity session.
  first->disconnect();
  // Waiting for the session restart shows the first connection was dropped before the third is
  // accepted.
  ASSERT_TRUE(waitUntil([&] { return pemmit->recorder.count("startNewActivitySession") == 1; }));
  auto third = connect({});

  // withFirst now reaches nobody, withBoth reaches only the second, and the current audience
  // reaches the second and third.
  listener->notify(withFirst, [](HelperAppNotification& app) { app.transitionDisconnected(); });
  listener->notify(withBoth, [](HelperAppNotification& app) { app.transitionConnected(); });
  listener->notify(listener->audience(), [](HelperAppNotification& app) { app.updateBanner(); });
  settle();
  // Each connection hears its deliveries in order: the last one came after the others.
  ASSERT_TRUE(waitUntil(
      [&] { return count(*second, "updateBanner") == 1 && count(*third, "updateBanner") == 1; }));
  EXPECT_EQ(count(*second, "transitionDisconnected"), 0u);
  EXPECT_EQ(count(*second, "transitionConnected"), 1u);
  // The third was accepted after both earlier snapshots, so neither of their deliveries reaches
  // it.
  EXPECT_EQ(count(*third, "transitionDisconnected"), 0u);
  EXPECT_EQ(count(*third, "transitionConnected"), 0u);
}

TEST_F(AgentXpcListenerTest, RefusesAProgramItDoesNotKnow) {
  start(PeerApproval(std::string("/Applications/VYR! Tulnet.app/Contents/MacOS/VYR! Tulnet"), {}));
  auto pair = platform::xpc::Connection::makeLoopbackPair(platform::DispatchQueue::create("double"),
                                                          serviceQueue);
  EXPECT_FALSE(listener->shouldAcceptNewConnection(pair.service));
}

TEST_F(AgentXpcListenerTest, HeldLaunchDeliveriesRunInOrderOnceTheMainApplicationIsReady) {
  // With no main application connected, each call launches it through the delegate and holds its
  // delivery; three calls give three launches.
  for (std::string hash : {"1", "2", "3"}) {
    listener->launchMainAppAndNotify(
        [hash](HelperAppNotification& app) { app.setLocationHashForMainWindow(hash); });
  }
  listener->waitForNotifications();
  EXPECT_EQ(delegate->recorder.count("launchMainApp:"), 3u);

  auto mainApp = connect({});
  // Connected but not ready: ordinary deliveries reach it, held ones wait.
  listener->notify([](HelperAppNotification& app) { app.transitionConnected(); });
  ASSERT_TRUE(waitUntil([&] { return count(*mainApp, "transitionConnected") == 1; }));
  EXPECT_EQ(count(*mainApp, "setLocationHashForMainWindow"), 0u);

  // The double reports its own initialization over the connection and the service queue delivers
  // that report; only then does the listener's completion call release the held deliveries.
  mainApp->initializationMainAppComplete();
  serviceQueue->sync([] {});
  listener->mainAppInitializationComplete();
  ASSERT_TRUE(waitUntil([&] { return count(*mainApp, "setLocationHashForMainWindow") == 3; }));
  std::vector<PropertyValue> hashes;
  for (const auto& call : mainApp->callbacks()->recorder.calls("setLocationHashForMainWindow")) {
    hashes.push_back(call.arguments.at(0));
  }
  // Held deliveries run first in, first out.
  EXPECT_THAT(hashes, ElementsAre(PropertyValue("1"), PropertyValue("2"), PropertyValue("3")));

  // Once ready and connected, a launch delivery goes straight through.
  listener->launchMainAppAndNotify([](HelperAppNotification& app) { app.manageFavorites(); });
  EXPECT_TRUE(waitUntil([&] { return count(*mainApp, "manageFavorites") == 1; }));
  // No further launch: a ready, connected main application takes the delivery directly.
  EXPECT_EQ(delegate->recorder.count("launchMainApp:"), 3u);
}

TEST_F(AgentXpcListenerTest, BackgroundInstanceArrivingAfterTheWaitIsEndedUnserved) {
  // With no background instance connected, a background delivery launches the main application as
  // a task whose only argument is "backgroundMode".
  listener->notifyBackgroundMode(
      [](HelperAppNotification& app) { app.removeAllDeliveredNotifications(); });
  listener->waitForNotifications();
  auto launches = delegate->recorder.calls("launchMainAppAsTaskWithArguments");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].arguments.at(0), PropertyValue(PropertyValue::Array{"backgroundMode"}));

  // Advancing ten seconds and draining mainQueue lets the wait's timer fire; the instance that
  // connects afterwards finds no delivery, and its connection is ended.
  clock->advance(std::chrono::seconds(10));
  mainQueue->sync([] {});
  auto late = connect({"backgroundMode"});
  EXPECT_TRUE(waitUntil([&] { return late->ended(); }));
  EXPECT_EQ(count(*late, "removeAllDeliveredNotifications"), 0u);
  // Once ended, it no longer counts as a connected background instance.
  EXPECT_TRUE(waitUntil([&] { return !listener->mainAppInBackgroundModeConnected(); }));
}

TEST_F(AgentXpcListenerTest, BackgroundDeliveryBeforeResumeWaitsForIt) {
  listener = AgentXpcListener::create(
      {PeerApproval(thisExecutable(), {}), pemmit, serviceQueue, mainQueue, false}, nullptr);
  listener->setAppDelegate(delegate);
  // Queued before resume(); resume() itself makes no launch, which comes once the clock advances
  // 30 seconds and mainQueue runs.
  listener->notifyBackgroundMode([](HelperAppNotification&) {});
  listener->resume();
  EXPECT_EQ(delegate->recorder.count("launchMainAppAsTaskWithArguments"), 0u);
  clock->advance(std::chrono::seconds(30));
  mainQueue->sync([] {});
  listener->waitForNotifications();
  EXPECT_EQ(delegate->recorder.count("launchMainAppAsTaskWithArguments"), 1u);
}

TEST_F(AgentXpcListenerTest, KeptErrorIsReplayedOnceWithTheNewestStatus) {
  // Each error with no main application connected launches it through the delegate, giving two
  // launches; only the newer error is kept.
  listener->notifyError(platform::Error{"D", 1}, PropertyValue::Dictionary{{"state", 1}});
  listener->notifyError(platform::Error{"D", 2},
                        PropertyValue::Dictionary{{"state", 2}, {"eventId", "e"}});
  listener->waitForNotifications();
  EXPECT_EQ(delegate->recorder.count("launchMainApp:"), 2u);

  auto mainApp = connect({});
  // Completion replays the kept error once, with code 2, together with its status dictionary minus
  // the "eventId" entry.
  listener->mainAppInitializationComplete();
  ASSERT_TRUE(waitUntil([&] {
    return count(*mainApp, "error") == 1 && count(*mainApp, "vpnGlobalStatusChanged") == 1;
  }));
  EXPECT_EQ(mainApp->callbacks()->recorder.calls("error")[0].arguments.at(0),
            testing::recordedValue(platform::Error{"D", 2}));
  EXPECT_EQ(mainApp->callbacks()->recorder.calls("vpnGlobalStatusChanged")[0].arguments.at(0),
            PropertyValue(PropertyValue::Dictionary{{"state", 2}}));

  // Nothing waits any more.
  listener->mainAppInitializationComplete();
  listener->operationsQueue()->sync([] {});
  settle();
  EXPECT_EQ(count(*mainApp, "error"), 1u);
}

TEST_F(AgentXpcListenerTest, RootLaunchesNothingButStillReachesConnections) {
  // As root, with no main application connected, none of the three calls below reaches the
  // delegate, and no content is kept waiting.
  start(PeerApproval(thisExecutable(), {}), true);
  auto mainApp = connect({});
  mainApp->disconnect();
  ASSERT_TRUE(waitUntil([&] { return !listener->mainAppInForegroundModeConnected(); }));
  listener->notifyBackgroundMode([](HelperAppNotification&) {});
  listener->notifyError(platform::Error{"D", 1});
  listener->notifyYpm("https://x", true, false,
                      [](bool, std::int64_t, const platform::OptionalError&) {});
  settle();
  EXPECT_TRUE(delegate->recorder.calls().empty());
  EXPECT_FALSE(listener->waitingYpmContent());
}

TEST_F(AgentXpcListenerTest, ContentForAnAbsentMainApplicationWaitsForIt) {
  // With no main application connected, the content launches it at once with
  // "postponedForegroundActivation" as its argument and is kept waiting; the launch is checked
  // without any wait.
  listener->notifyYpm("https://content", true, true,
                      [](bool, std::int64_t, const platform::OptionalError&) {});
  auto launches = delegate->recorder.calls("launchMainApp:arguments:");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].arguments.at(1),
            PropertyValue(PropertyValue::Array{"postponedForegroundActivation"}));
  auto content = listener->waitingYpmContent();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->url, "https://content");
  EXPECT_TRUE(content->nag);
  EXPECT_TRUE(content->keepAppOpenedOnError);
  // Taking the content returns it and leaves nothing waiting.
  EXPECT_TRUE(listener->takeWaitingYpmContent());
  EXPECT_FALSE(listener->waitingYpmContent());
}

// Keeps the agent log's info lines.
class InfoLines final : public AgentLogTarget {
 public:
  // Plain log lines are ignored; only info lines are kept and counted.
  void log(const std::string&) override {}
  void logInfo(const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), text));
  }

 private:
  // mutable so that the const count() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(AgentXpcListenerTest, ContentRequestLineFollowsTheMessagingDebugSwitchOnly) {
  const auto lines = std::make_shared<InfoLines>();
  publishAgentLogTarget(lines);
  auto mainApp = connect({});
  const std::string line = "Main app requested to load https://content";
  struct Case {
    bool logDebug;
    bool debugYPM;
    std::size_t expected;
  };
  std::size_t sent = 0;
  // expected is a running total across the cases: no line with logDebug set, one with debugYPM
  // set, and none added with both off, so only debugYPM makes the line appear.
  for (const Case& c : {Case{true, false, 0}, Case{false, true, 1}, Case{false, false, 1}}) {
    delegate->logDebugValue = c.logDebug;
    delegate->debugYPMValue = c.debugYPM;
    listener->notifyYpm("https://content", false, false,
                        [](bool, std::int64_t, const platform::OptionalError&) {});
    ++sent;
    // Waits until this case's content reached the main application, so any log line it causes is
    // already written.
    ASSERT_TRUE(waitUntil([&] { return count(*mainApp, "ypm") == sent; }));
    EXPECT_EQ(lines->count(line), c.expected) << c.logDebug << c.debugYPM;
  }
  // Unpublishes the target so that later tests do not log into it.
  publishAgentLogTarget(nullptr);
}

// Each of two main-application instances answers the content, or its delivery fails
// (its connection ends while the answer is awaited).
struct CountdownCase {
  const char* name;
  std::optional<bool> first;  // none: the delivery fails
  std::optional<bool> second;
  std::optional<bool> expectedClose;  // none: the handler runs with the failure
  // Code the handler gets: 202 when the second instance answered (201 plus its index), and 0 when
  // it failed.
  std::int64_t expectedCode;
};

TEST_F(AgentXpcListenerTest, ContentHandlerRunsOnceAllInstancesAnsweredOrFailed) {
  // Traced: with "false then true" the second answer gives close true and code 202; with "false
  // then failure" the handler gets code 0 and an error, though the first instance answered.
  const CountdownCase cases[] = {
      {"false then true", false, true, true, 202},
      {"false then false", false, false, false, 202},
      {"failure then false", std::nullopt, false, false, 202},
      {"false then failure", false, std::nullopt, false, 0},
      {"both fail", std::nullopt, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh listener per case, so no instance or waiting content carries over from the previous
    // case.
    start(PeerApproval(thisExecutable(), {}));
    std::vector<std::unique_ptr<MainAppDouble>> apps;
    apps.push_back(connect({}));
    apps.push_back(connect({}));
    std::mutex mutex;
    std::vector<CloseCall> calls;
    listener->notifyYpm("https://c", false, false,
                        [&](bool close, std::int64_t code, const platform::OptionalError& error) {
                          std::lock_guard lock(mutex);
                          calls.push_back({close, code, error});
                        });
    ASSERT_TRUE(
        waitUntil([&] { return count(*apps[0], "ypm") == 1 && count(*apps[1], "ypm") == 1; }));
    const std::optional<bool> answers[] = {c.first, c.second};
    for (int index = 0; index < 2; ++index) {
      if (answers[index]) {
        // Answers the double's pending content callback with code 201 for the first instance and
        // 202 for the second.
        apps[index]->callbacks()->ypmCloseWindowHandler.completeNext(*answers[index], 201 + index,
                                                                     std::nullopt);
      } else {
        apps[index]->disconnect();
      }
      // Each answer or disconnect is fully handled before the next one, which fixes which instance
      // finishes last.
      serviceQueue->sync([] {});
      settle();
    }
    std::lock_guard lock(mutex);
    // The handler runs exactly once, after both instances answered or failed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].close, *c.expectedClose);
    EXPECT_EQ(calls[0].code, c.expectedCode);
    // An error accompanies code 0 only.
    EXPECT_EQ(calls[0].error.has_value(), c.expectedCode == 0);
  }
}

}  // namespace
}  // namespace quillet
