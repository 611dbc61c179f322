/*
 * Drives WebViewController over a scripted engine and a driven main queue, and records load, error
 * and title callbacks as strings in events_. The tests cover how a finished load is judged and
 * that only one load runs at a time. They also cover the retry budget passed as a second argument
 * to openUrl, which frames receive exported script objects, where navigation to other origins
 * goes, and the view settings applied at creation. Engine calls such as commit and finish show
 * their events without a drain. Timed behaviour moves only when advance steps the clock and drains
 * the queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "platform/webkit/WebErrors.h"
#include "platform/webkit/WebView.h"
#include "platform/workspace/FakeWorkspace.h"
#include "quillet/core/AgentLog.h"
#include "quillet/messaging/WebViewController.h"

namespace quillet::messaging {
namespace {

using namespace std::chrono_literals;
using platform::webkit::ScriptedWebEngine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPage = "https://msg.example.com/ypm?p_elm=232";

class RecordingLog final : public AgentLogTarget {
 public:
  void log(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }
  void logInfo(const std::string& text) override { log(text); }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Script object that answers each call with its method name and the calling frame's address, so a
// test can see which frame reached it.
class PageObject final : public platform::webkit::WebScriptObject {
 public:
  std::optional<platform::webkit::ScriptValue> invokeScriptMethod(
      const platform::webkit::ScriptCall& call) override {
    return platform::webkit::ScriptValue(call.method + " from " + call.frameUrl);
  }
};

class WebViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publishAgentLogTarget(log_);
    // The name Decision appears in the log lines the tests look for; the origins trust the
    // messaging path over https and the resource base.
    controller_ = WebViewController::create(
        view_, "Decision",
        {mainQueue_, workspace_, nullptr,
         TrustedPageOrigins("https://msg.example.com/ypm", "https://res.vyr.local")});
    controller_->setOnLoad(
        [this](platform::webkit::WebFrame& frame) { events_.push_back("load " + frame.url()); });
    // An error is written as its code followed by the error object's own code, or by none when no
    // error object came.
    controller_->setOnError([this](std::int64_t code, platform::OptionalError error) {
      events_.push_back("error " + std::to_string(code) +
                        (error ? " " + std::to_string(error->code) : std::string(" none")));
    });
    // A missing title is written as none.
    controller_->setOnTitle([this](std::optional<std::string> title) {
      events_.push_back("title " + title.value_or("none"));
    });
  }
  void TearDown() override { publishAgentLogTarget(nullptr); }

  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    mainQueue_->drain();
  }
  bool logged(const std::string& line) const {
    const auto lines = log_->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::FakeWorkspace> workspace_ = std::make_shared<platform::FakeWorkspace>();
  std::shared_ptr<ScriptedWebEngine> engine_ = std::make_shared<ScriptedWebEngine>();
  std::shared_ptr<platform::webkit::WebView> view_ = platform::webkit::WebView::create(engine_);
  std::shared_ptr<WebViewController> controller_;
  std::vector<std::string> events_;
};

TEST_F(WebViewControllerTest, JudgesAFinishedLoadByStatusAndLength) {
  struct Case {
    std::optional<long> status;
    std::int64_t length;
    std::vector<std::string> events;
  };
  const std::string loaded = std::string("load ") + kPage;
  // Statuses 404 and 500 first clear the title, then report the status as the code with no error
  // object. Status 200 with length 0 reports nothing and is logged as empty. An unknown length
  // (-1) or a missing status still counts as loaded.
  const Case cases[] = {
      {200, 1234, {loaded}},
      {200, -1, {loaded}},  // chunked: no announced length
      {std::nullopt, 10, {loaded}},
      {404, 50, {"title none", "error 404 none"}},
      {500, -1, {"title none", "error 500 none"}},
      {200, 0, {}},
  };
  for (const Case& c : cases) {
    events_.clear();
    const auto scriptsBefore = engine_->evaluatedScripts().size();
    // Each openUrl starts fresh because the previous case's load has already finished.
    controller_->openUrl(kPage);
    engine_->commit(c.status, c.length);
    engine_->finish();
    EXPECT_EQ(events_, c.events) << c.status.value_or(-1) << " " << c.length;
    EXPECT_FALSE(controller_->loadPending());
    EXPECT_EQ(controller_->url(), kPage) << "a finished load keeps its address";
    // Text selection is turned off in every page that is handed on.
    EXPECT_EQ(engine_->evaluatedScripts().size() - scriptsBefore,
              c.events == std::vector{loaded} ? 1u : 0u);
  }
  EXPECT_EQ(engine_->evaluatedScripts().back(), WebViewController::kNoSelectionScript);
  EXPECT_TRUE(logged("Loaded Decision has an empty content"));
  EXPECT_TRUE(logged("Failed to load Decision [statusCode:404]"));
}

TEST_F(WebViewControllerTest, LoadsOneUrlAtATime) {
  controller_->openUrl(kPage);
  // A second openUrl while the first is pending is dropped, not queued: only the first address
  // starts, and after it finishes nothing else loads until openUrl is called again.
  controller_->openUrl("https://msg.example.com/ypm?p_elm=348");
  EXPECT_THAT(engine_->startedUrls(), ElementsAre(kPage));
  engine_->commit(200, 10);
  engine_->finish();
  EXPECT_THAT(events_, ElementsAre(std::string("load ") + kPage));

  // Idle again: the next address loads.
  controller_->openUrl("https://msg.example.com/ypm?p_elm=348");
  EXPECT_EQ(engine_->startedUrls().size(), 2u);
  EXPECT_TRUE(controller_->loadPending());
}

TEST_F(WebViewControllerTest, RetriesEverySecondUntilTheDeadlineThenFails) {
  const auto connectError = ScriptedWebEngine::cannotConnectError(kPage);
  // The 5 is a budget in seconds; failures inside it are retried one second later without any
  // event.
  controller_->openUrl(kPage, 5);
  engine_->fail(connectError);
  // Trace: retries start at 1, 2, 3, 4 and 5 s, and each one fails. The failure at 5 s meets the
  // deadline, so six starts end in a single error event carrying -1 and the connection error's
  // code.
  for (int second = 1; second <= 5; ++second) {
    EXPECT_THAT(events_, IsEmpty()) << "still within the budget at " << second;
    advance(999ms);
    EXPECT_EQ(engine_->startedUrls().size(), static_cast<std::size_t>(second)) << "not before 1 s";
    advance(1ms);
    ASSERT_EQ(engine_->startedUrls().size(), static_cast<std::size_t>(second + 1));
    engine_->fail(connectError);
  }
  EXPECT_THAT(events_, ElementsAre("error -1 " + std::to_string(connectError.code)));
  EXPECT_FALSE(controller_->loadPending());
  EXPECT_EQ(controller_->url(), std::nullopt) << "a final failure clears the address";
  advance(10s);
  EXPECT_EQ(engine_->startedUrls().size(), 6u) << "no retry after the final failure";
}

TEST_F(WebViewControllerTest, StopsALoadThatRunsPastItsBudget) {
  // The server accepts but never answers: the deadline stops the load, for good.
  controller_->openUrl(kPage, 5);
  // With no answer, the load is stopped exactly at the 5 s deadline and reported as a cancellation
  // with code -1.
  advance(4999ms);
  EXPECT_EQ(engine_->stopCount(), 0);
  advance(1ms);
  EXPECT_EQ(engine_->stopCount(), 1);
  EXPECT_THAT(events_,
              ElementsAre("error -1 " + std::to_string(platform::webkit::kUrlErrorCancelled)));
  EXPECT_FALSE(controller_->loadPending());

  // A cancellation within the budget is not the end: the load stays pending and is not
  // retried.
  events_.clear();
  controller_->openUrl(kPage, 5);
  advance(1s);
  // The engine's own cancellation at 1 s neither ends nor restarts the load; the two started
  // addresses are the first part's load and this one.
  engine_->fail(ScriptedWebEngine::cancelledError(kPage));
  advance(2s);
  EXPECT_THAT(events_, IsEmpty());
  EXPECT_TRUE(controller_->loadPending());
  EXPECT_EQ(engine_->startedUrls().size(), 2u);
}

TEST_F(WebViewControllerTest, WithoutABudgetEveryFailureIsFinal) {
  controller_->openUrl(kPage);
  // With no budget, even a cancellation is reported at once as final.
  engine_->fail(ScriptedWebEngine::cancelledError(kPage));
  EXPECT_THAT(events_,
              ElementsAre("error -1 " + std::to_string(platform::webkit::kUrlErrorCancelled)));

  // An embedded frame that fails after the page loaded fails the page too.
  events_.clear();
  controller_->openUrl(kPage);
  engine_->commit(200, 100);
  engine_->finish();
  // A failing embedded frame after the main load reports an error with the frame's failure code,
  // following the load event, and starts no new load.
  auto& ad = engine_->embedFrame("ad", "https://ads.example.net/banner");
  engine_->failFrame(ad, ScriptedWebEngine::cannotConnectError("https://ads.example.net/x"));
  EXPECT_THAT(
      events_,
      ElementsAre(std::string("load ") + kPage,
                  "error -1 " + std::to_string(platform::webkit::kUrlErrorCannotConnectToHost)));
  EXPECT_EQ(engine_->startedUrls().size(), 2u);
}

TEST_F(WebViewControllerTest, ExportsObjectsOnlyToTrustedFrames) {
  controller_->setExportedObjects({{"halcyraUI", std::make_shared<PageObject>()}});
  controller_->openUrl(kPage);
  engine_->commit(200, 100);
  engine_->finish();
  // The main frame of the trusted page reaches the exported object, which answers with that
  // frame's address.
  auto& main = view_->mainFrame();
  EXPECT_EQ(engine_->callScriptMethod(main, "halcyraUI", "currentUrl"),
            platform::webkit::ScriptValue(std::string("currentUrl from ") + kPage));

  // A frame under the resource base is trusted too. A foreign host and the messaging host over
  // http get no object, and the refusal for the foreign frame is logged with its address.
  auto& local = engine_->embedFrame("icons", "https://res.vyr.local/icons.html");
  EXPECT_NE(engine_->callScriptMethod(local, "halcyraUI", "currentUrl"), std::nullopt);

  auto& foreign = engine_->embedFrame("ad", "https://ads.example.net/banner");
  EXPECT_EQ(engine_->callScriptMethod(foreign, "halcyraUI", "connect"), std::nullopt);
  auto& plain = engine_->embedFrame("plain", "http://msg.example.com/ypm");
  EXPECT_EQ(engine_->callScriptMethod(plain, "halcyraUI", "connect"), std::nullopt);
  EXPECT_TRUE(logged("Decision YPM script objects not exported to https://ads.example.net/banner"));
}

TEST_F(WebViewControllerTest, AnotherOriginOpensInTheBrowser) {
  controller_->setExportedObjects({{"halcyraUI", std::make_shared<PageObject>()}});
  controller_->openUrl(kPage);
  engine_->commit(200, 100);
  engine_->finish();

  // Same-origin navigation loads in the view, and another https origin goes to the workspace's
  // browser. The file address is neither loaded nor handed to the workspace, so the workspace has
  // nothing to refuse.
  engine_->navigate("https://msg.example.com/ypm?p_elm=109");
  engine_->navigate("https://shop.example.net/offer");
  engine_->navigate("file:///etc/passwd");
  EXPECT_THAT(engine_->startedUrls(), ElementsAre(kPage, "https://msg.example.com/ypm?p_elm=109"));
  EXPECT_THAT(workspace_->openedUrls(), ElementsAre("https://shop.example.net/offer"));
  EXPECT_THAT(workspace_->refusedUrls(), IsEmpty()) << "only web addresses are handed on";
  // The page in the view keeps its objects.
  EXPECT_NE(engine_->callScriptMethod(view_->mainFrame(), "halcyraUI", "currentUrl"), std::nullopt);
}

TEST_F(WebViewControllerTest, SetsUpTheViewAndItsContextMenu) {
  // By default the view draws no background, does not scroll and has no context menu.
  EXPECT_FALSE(view_->drawsBackground());
  EXPECT_FALSE(view_->mainFrame().allowsScrolling());
  EXPECT_THAT(view_->contextMenuItems(), IsEmpty());

  platform::testing::TemporaryRoot root;
  auto defaults = platform::UserDefaults::createWithPath(root.path() + "/standard.plist");
  auto debugging = WebViewController::create(
      platform::webkit::WebView::create(std::make_shared<ScriptedWebEngine>()), "toaster",
      {mainQueue_, workspace_, defaults, TrustedPageOrigins("", "")});
  EXPECT_THAT(debugging->webView()->contextMenuItems(), IsEmpty());
  // DebugWebKit is set after the controller exists and still restores the default menu, so the
  // defaults are consulted after creation, not only once.
  defaults->setObject(platform::PropertyValue(true), "DebugWebKit");
  EXPECT_EQ(debugging->webView()->contextMenuItems(),
            platform::webkit::WebView::defaultContextMenuItems());
}

}  // namespace
}  // namespace quillet::messaging
