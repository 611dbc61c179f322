/*
 * Drives the toaster window controller with a scripted web engine, a virtual clock and a main
 * queue that runs only when drained, so each timing step is explicit. The fixture builds the
 * controller from a services bundle whose screens and window list the tests change in place. The
 * controller reaches them through lambdas and a shared pointer, so a later edit is seen on the
 * next resize or detection. loadPage opens an address, drains the queue so the load starts, then
 * commits and finishes it with a document size that becomes the window size. The last test uses
 * the product's engine and a loopback server, and polls until the load ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "platform/appkit/Window.h"
#include "platform/appkit/WindowList.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/webkit/CurlWebEngine.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "platform/webkit/WebView.h"
#include "platform/webkit/testing/LoopbackPageServer.h"
#include "platform/workspace/FakeWorkspace.h"
#include "quillet/core/AgentLog.h"
#include "quillet/messaging/ToasterWindowController.h"
#include "quillet/testing/FakeYPMActions.h"

namespace quillet::messaging {
namespace {

using namespace std::chrono_literals;
using platform::appkit::Rect;
using platform::appkit::Screen;

constexpr const char* kPage = "https://msg.example.com/ypm?p_elm=109";

// Keeps each logged line under a mutex; contains matches a whole line exactly, not a substring.
class RecordingLog final : public AgentLogTarget {
 public:
  void log(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }
  void logInfo(const std::string& text) override { log(text); }
  bool contains(const std::string& line) const {
    const std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Window list whose on-screen entries are whatever the test stored in windows, returned as a copy
// on each call.
class FixedWindowList final : public platform::appkit::WindowList {
 public:
  std::vector<platform::appkit::WindowListEntry> onScreenWindows() const override {
    return windows;
  }
  std::vector<platform::appkit::WindowListEntry> windows;
};

class ToasterWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publishAgentLogTarget(log_);
    // The bridge factory and the screen source capture this, so each call returns the fixture's
    // current bridge_ and screens_ rather than values taken at setup.
    ToasterWindowController::Services services{
        .webViewServices = {mainQueue_, std::make_shared<platform::FakeWorkspace>(), nullptr,
                            TrustedPageOrigins("https://msg.example.com/", "")},
        .webView = platform::webkit::WebView::create(engine_),
        .makeBridge = [this](const std::shared_ptr<WebViewController>&) { return bridge_; },
        .screens = [this] { return screens_; },
        .windowList = windowList_,
    };
    toaster_ = ToasterWindowController::create(std::move(services));
  }
  void TearDown() override { publishAgentLogTarget(nullptr); }

  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    mainQueue_->drain();
  }
  // Opens `url` and lets the page load with a document of the given size.
  void loadPage(const std::string& url, double width, double height,
                ToasterWindowController::Handler handler = nullptr) {
    toaster_->openUrl(url, std::move(handler));
    // Draining lets the queued load start, so the engine has a load to commit and finish; the
    // finish size becomes the window's content size, as the first test shows.
    mainQueue_->drain();
    engine_->commit(200, 1000);
    engine_->finish(platform::webkit::WebFrame::DocumentSize{width, height});
  }
  bool visible() const { return toaster_->window()->isVisible(); }

  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::webkit::ScriptedWebEngine> engine_ =
      std::make_shared<platform::webkit::ScriptedWebEngine>();
  std::shared_ptr<testing::FakeYPMActions> bridge_ = std::make_shared<testing::FakeYPMActions>();
  // One screen of 1440 by 900 whose visible frame is 877 high; the toaster is placed against the
  // visible frame, not the full frame.
  std::vector<Screen> screens_{Screen(Rect{{0, 0}, {1440, 900}}, Rect{{0, 0}, {1440, 877}})};
  std::shared_ptr<FixedWindowList> windowList_ = std::make_shared<FixedWindowList>();
  std::shared_ptr<ToasterWindowController> toaster_;
};

TEST_F(ToasterWindowControllerTest, StandsAtTheTopRightOfTheVisibleFrame) {
  loadPage(kPage, 400, 120);
  // Worked numbers: x = 1440 - 400 - 20 = 1020 and y = 877 - 120 - 20 = 737, so the window sits 20
  // points in from the right and top edges of the visible frame, with y growing upward.
  EXPECT_EQ(toaster_->window()->frame(), (Rect{{1020, 737}, {400, 120}}));
  EXPECT_EQ(toaster_->webViewFrame(), (Rect{{0, 0}, {400, 120}}));

  // A second screen elsewhere: the first listed one still holds the toaster.
  screens_ = {Screen(Rect{{-1920, 0}, {1920, 1080}}, Rect{{-1920, 40}, {1920, 1015}}),
              Screen(Rect{{0, 0}, {1440, 900}}, Rect{{0, 0}, {1440, 877}})};
  toaster_->resizeWindow(300, 200);
  // Placed on the first listed screen's visible frame: x = -1920 + 1920 - 300 - 20 = -320 and y =
  // 40 + 1015 - 200 - 20 = 835.
  EXPECT_EQ(toaster_->window()->frame(), (Rect{{-320, 835}, {300, 200}}));
}

TEST_F(ToasterWindowControllerTest, ShowsAfterHalfASecondForThirtySeconds) {
  loadPage(kPage, 400, 120);
  // The window is held back for 500 ms after the load; at 499 ms it is still hidden.
  advance(499ms);
  EXPECT_FALSE(visible());
  EXPECT_EQ(toaster_->url(), std::nullopt) << "no address while hidden";
  advance(1ms);
  EXPECT_TRUE(visible());
  EXPECT_EQ(toaster_->url(), kPage);

  advance(29'499ms);
  EXPECT_TRUE(visible());
  EXPECT_EQ(toaster_->window()->frame().size.width, 400);
  // This step reaches t = 30 s counted from the load at t = 0, so the window has been up only 29.5
  // s; width 0 at x = 1440 is the visible frame's right edge.
  advance(1ms);
  // It shrinks into the right edge, then goes.
  EXPECT_EQ(toaster_->window()->frame(), (Rect{{1440, 737}, {0, 120}}));
  EXPECT_TRUE(visible());
  advance(500ms);
  EXPECT_FALSE(visible());
}

TEST_F(ToasterWindowControllerTest, ANewPageStartsTheDisplayTimeAgain) {
  loadPage(kPage, 400, 120);
  advance(5s);
  loadPage("https://msg.example.com/ypm?p_elm=232", 400, 200);
  // The second load at t = 5 s restarts both the 500 ms delay and the 30 s count.
  EXPECT_FALSE(visible()) << "the first page is put away at once";
  advance(500ms);
  EXPECT_TRUE(visible());
  EXPECT_EQ(toaster_->url(), "https://msg.example.com/ypm?p_elm=232");
  advance(29s);
  EXPECT_TRUE(visible()) << "30 s after the first page, the second is still up";
  advance(1s);
  // By t = 35.5 s the second page's 30 s have run, and the extra 500 ms ends the shrink, so the
  // window is gone.
  advance(500ms);
  EXPECT_FALSE(visible());
}

TEST_F(ToasterWindowControllerTest, PagesWithoutContentOrThatFailAreNeverShown) {
  std::vector<std::string> results;
  // Records each handler call as its code plus whether an error object came, and answers false,
  // which, unlike true, does not put a shown page away.
  auto handler = [&results](std::int64_t code, platform::OptionalError error) {
    results.push_back(std::to_string(code) + (error ? " error" : " none"));
    return false;
  };
  // A 16-high document counts as no content: the window never shows, and the handler is not called
  // for it, since results ends up holding only the failure's entry.
  loadPage(kPage, 400, 16, handler);
  advance(1s);
  EXPECT_FALSE(visible());
  EXPECT_TRUE(log_->contains("Toaster has no content"));

  toaster_->openUrl(kPage, handler);
  mainQueue_->drain();
  // A connection failure reaches the handler as code -1 with an error object.
  engine_->fail(platform::webkit::ScriptedWebEngine::cannotConnectError(kPage));
  advance(1s);
  EXPECT_FALSE(visible());
  EXPECT_THAT(results, ::testing::ElementsAre("-1 error"));

  // A handler that answers true for a shown page puts it away again.
  loadPage(kPage, 400, 120, [](std::int64_t, platform::OptionalError) { return true; });
  advance(1s);
  EXPECT_FALSE(visible());
}

TEST_F(ToasterWindowControllerTest, PageScriptsSizeShowAndCloseTheWindow) {
  toaster_->openUrl(kPage);
  mainQueue_->drain();
  // The page's orderFront call sizes the window without any load: x = 1440 - 360 - 20 = 1060 and y
  // = 877 - 90 - 20 = 767. It answers 0, and the 500 ms show delay still applies.
  EXPECT_EQ(bridge_->orderFrontHandler()(360, 90), 0);
  EXPECT_EQ(toaster_->window()->frame(), (Rect{{1060, 767}, {360, 90}}));
  advance(500ms);
  EXPECT_TRUE(visible());
  // closeWindow from the page hides the toaster after 500 ms; the 60 s step then runs past the
  // display time to check that no timer orders the window front a second time.
  bridge_->closeWindowHandler()();
  advance(500ms);
  EXPECT_FALSE(visible());
  advance(60s);
  EXPECT_EQ(toaster_->window()->frontCount(), 1) << "the closed toaster stays closed";
}

TEST_F(ToasterWindowControllerTest, FindsTheApplicationThatFillsTheScreen) {
  EXPECT_EQ(toaster_->detectFullScreenMode(), std::nullopt);
  const Rect full{{0, 0}, {1440, 900}};
  // Entries hold a first name, an owner name and a frame. Here the Dock entry, an entry with an
  // empty first name and a window smaller than the screen all fail to count as full screen.
  windowList_->windows = {
      {"Dock", "Dock", full}, {"", "Unnamed", full}, {"Notes", "Editor", Rect{{0, 0}, {800, 600}}}};
  EXPECT_EQ(toaster_->detectFullScreenMode(), std::nullopt);
  windowList_->windows.push_back({"Movie", "Player", full});
  // A window covering the whole screen is reported by its owner name, and by its first name once
  // the owner name is empty.
  EXPECT_EQ(toaster_->detectFullScreenMode(), "Player");
  windowList_->windows.back().ownerName.clear();
  EXPECT_EQ(toaster_->detectFullScreenMode(), "Movie");
  EXPECT_FALSE(toaster_->isMenubarIconVisible()) << "the icon's place is never known here";
  // With no screens there is nothing to fill, so no application is reported.
  screens_.clear();
  EXPECT_EQ(toaster_->detectFullScreenMode(), std::nullopt);
}

// The product's own engine: a page that came with content is shown, an empty one never.
TEST(ToasterWithTheProductEngineTest, APageServedWithContentIsShownAndAnEmptyOneIsNot) {
  platform::webkit::testing::LoopbackPageServer server;
  const auto log = std::make_shared<RecordingLog>();
  publishAgentLogTarget(log);
  const auto clock = std::make_shared<platform::VirtualClock>();
  const auto mainQueue = platform::DispatchQueue::createDriven("main", clock);
  const std::string page = server.url("/ypm?action=1&p_elm=109");
  // No bridge factory and no window list are given; this run checks only loading and showing.
  const auto toaster = ToasterWindowController::create({
      .webViewServices = {mainQueue, std::make_shared<platform::FakeWorkspace>(), nullptr,
                          TrustedPageOrigins(server.url("/"), "")},
      .webView =
          platform::webkit::WebView::create(platform::webkit::CurlWebEngine::create(mainQueue)),
      .makeBridge = nullptr,
      .screens =
          [] {
            return std::vector<Screen>{
                Screen(Rect{{0, 0}, {1440, 900}}, Rect{{0, 0}, {1440, 877}})};
          },
      .windowList = nullptr,
  });
  // The page is fetched on the engine's own queue and reported on the main queue.
  const auto load = [&] {
    toaster->openUrl(page);
    mainQueue->drain();
    // The fetch finishes on the engine's queue, so the test keeps draining the main queue while it
    // polls until no load is pending; the waitUntil result is checked, so a load that never ends
    // fails the test.
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      mainQueue->drain();
      return !toaster->webViewController()->loadPending();
    }));
    clock->advance(500ms);
    mainQueue->drain();
  };

  server.answer(200, "<html><body><p>A new offer</p></body></html>");
  load();
  EXPECT_TRUE(toaster->window()->isVisible());
  EXPECT_FALSE(log->contains("Toaster has no content"));
  EXPECT_EQ(toaster->url(), page);
  // The height comes from the product engine's fixed document size, not from the page's markup.
  EXPECT_EQ(toaster->window()->frame().size.height,
            platform::webkit::CurlWebEngine::kDocumentSize.height);
  // The display time plus one second starts the shrink, and one more second lets it finish and
  // hide the window.
  clock->advance(ToasterWindowController::kDisplayTime + 1s);
  mainQueue->drain();
  clock->advance(1s);
  mainQueue->drain();
  EXPECT_FALSE(toaster->window()->isVisible());

  // Sent without a length, so only the engine can tell that nothing came.
  server.answer(200, "", true);
  load();
  EXPECT_FALSE(toaster->window()->isVisible());
  EXPECT_TRUE(log->contains("Toaster has no content"));
  // The second page was fetched as well, so it was its empty body, not a skipped request, that
  // kept the window hidden.
  EXPECT_EQ(server.requestCount(), 2);
  publishAgentLogTarget(nullptr);
}

}  // namespace
}  // namespace quillet::messaging
