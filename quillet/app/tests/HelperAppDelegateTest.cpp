/*
 * Tests HelperAppDelegate, the agent that runs inside the main application's bundle. The fixture
 * builds both bundles on disk in a temporary directory and fills a fake service container with one
 * shared fake per service. It gives the delegate a main queue and a flush queue that the test
 * drives itself on a virtual clock. Each test makes the delegate with make(), usually launches it
 * with launch(), then drains queues or advances the clock so timers and answers run. It then
 * checks what the fakes recorded, the log lines sent through the container, the captured standard
 * output and the exit statuses. Destruction unpublishes the shared root and the log target so the
 * next test starts without them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/MenuItem.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/workspace/FakeWorkspace.h"
#include "quillet/app/HelperAppDelegate.h"
#include "quillet/contracts/HelperAppDelegateReference.h"
#include "quillet/core/AgentLog.h"
#include "quillet/testing/FakeABTestsDebugController.h"
#include "quillet/testing/FakeConnectionRules.h"
#include "quillet/testing/FakeCrashReporting.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakePyrelLocalProxy.h"
#include "quillet/testing/FakeServiceContainer.h"
#include "quillet/testing/FakeStatusBarController.h"
#include "quillet/testing/FakeUserNotificationCenter.h"
#include "quillet/testing/FakeVpnConnection.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeVpnSessionManagerTransitions.h"
#include "quillet/testing/FakeVyrV3Migrator.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/FakeXpcListener.h"
#include "quillet/testing/FakeYPMURL.h"

namespace quillet::app {
namespace {

namespace fakes = quillet::testing;
using platform::PropertyValue;
using State = platform::Application::State;
using namespace std::chrono_literals;

// Bundle identifier written into the main application's Info.plist; the quit test expects exactly
// this identifier to be asked to terminate.
constexpr const char* kMainAppIdentifier = "test.vyrtulnet.main";

// Makes the parent folders first, then writes info as an XML property list with mode 0644. A
// returned error fails the test, but ASSERT inside this void helper returns only from the helper,
// so the caller goes on.
void writePlist(const std::string& path, PropertyValue::Dictionary info) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_FALSE(platform::PropertyList::writeFile(path, PropertyValue(std::move(info)),
                                                 platform::PropertyList::Format::Xml, 0644));
}

// The agent inside the main application's bundle, as installed, with fakes for every
// service of the composition root and a main queue driven by the test on a virtual
// clock.
class HelperAppDelegateTest : public ::testing::Test {
 protected:
  // Puts the agent bundle under the main bundle's Contents/Library/LoginItems. The delegate is
  // given only the agent's bundle and executable path, yet mainAppPath() is expected to be the
  // enclosing bundle.
  HelperAppDelegateTest() {
    mainAppPath_ = dir_ / "VYR! Tulnet.app";
    agentPath_ = mainAppPath_ + "/Contents/Library/LoginItems/Quillet.app";
    // ResourcesBaseUrl is the host the URL proxy mapping is checked against in the launch test;
    // MainAppScheme matches the scheme of the URL the account item opens.
    writePlist(agentPath_ + "/Contents/Info.plist",
               {{"ResourcesBaseUrl", "resources.test"}, {"MainAppScheme", "vyrtulnet"}});
    std::filesystem::create_directories(agentPath_ + "/Contents/Resources");
    std::filesystem::create_directories(agentPath_ + "/Contents/MacOS");
    // The agent executable only has to exist; the missing-executable test deletes it to make the
    // launch end the agent.
    std::ofstream(agentPath_ + "/Contents/MacOS/Quillet") << "";
    writePlist(mainAppPath_ + "/Contents/Info.plist",
               {{"CFBundleIdentifier", kMainAppIdentifier}, {"CFBundleExecutable", "Main"}});
    std::filesystem::create_directories(mainAppPath_ + "/Contents/MacOS");
    // The main executable is a shell script exiting with status 3, which the task-launch test
    // expects back as the reported exit status; chmod makes it runnable.
    std::ofstream(mainAppPath_ + "/Contents/MacOS/Main") << "#!/bin/sh\nexit 3\n";
    ::chmod((mainAppPath_ + "/Contents/MacOS/Main").c_str(), 0755);

    // The container hands out these shared fakes, so each test reaches the same objects the
    // delegate uses; the two version values feed the "Running version 5.3(1234)" log line.
    container_->suiteDefaultsValue = suite_;
    container_->vpnConnectionValue = connection_;
    container_->vpnSessionManagerValue = session_;
    container_->vpnSessionManagerTransitionsValue = transitions_;
    container_->xpcListenerValue = listener_;
    container_->hlcManagerv4Value = hlc_;
    container_->ypmUrlValue = ypmUrl_;
    container_->pemmitClientValue = pemmit_;
    container_->userNotificationCenterValue = notifications_;
    container_->connectionRulesValue = rules_;
    container_->herrikValue = herrik_;
    container_->wifiTrackerValue = wifi_;
    container_->vyrV3MigratorValue = migrator_;
    container_->crashReporterValue = crashReporter_;
    container_->abTestsDebugControllerValue = abTests_;
    container_->bundleShortVersionValue = "5.3";
    container_->bundleBuildValue = "1234";
  }

  // The published container and the agent log target are process-wide. Clearing them keeps a root
  // published by this test from being taken as already published by the next one.
  ~HelperAppDelegateTest() override {
    ServiceContainer::publish(nullptr);
    publishAgentLogTarget(nullptr);
  }

  // Builds the delegate without launching it. makeContainer counts its calls, so a test can tell a
  // newly made root from a published one taken as it is. Standard output and exit are captured
  // instead of reaching the process, which lets command-line modes and exit timers be checked.
  std::shared_ptr<HelperAppDelegate> make(std::vector<std::string> arguments = {"Quillet"},
                                          bool runsAsRoot = false) {
    HelperAppDelegate::Dependencies dependencies;
    dependencies.makeContainer = [this] {
      ++containersMade_;
      return container_;
    };
    dependencies.application = application_;
    dependencies.workspace = workspace_;
    dependencies.mainQueue = mainQueue_;
    dependencies.bundle = platform::Bundle::load(agentPath_);
    dependencies.urlProxy = urlProxy_;
    dependencies.statusBarController = statusBar_;
    dependencies.notificationCenter = &notificationCenter_;
    dependencies.arguments = std::move(arguments);
    dependencies.executablePath = agentPath_ + "/Contents/MacOS/Quillet";
    dependencies.runsAsRoot = runsAsRoot;
    dependencies.writeStandardOutput = [this](std::string_view text) { output_ += text; };
    dependencies.exit = [this](int status) { exits_.push_back(status); };
    return HelperAppDelegate::create(std::move(dependencies));
  }

  // Makes the delegate and runs the launch on the main queue.
  std::shared_ptr<HelperAppDelegate> launch(std::vector<std::string> arguments = {"Quillet"}) {
    auto delegate = make(std::move(arguments));
    application_->setDelegate(delegate);
    application_->finishLaunching();
    // Without this drain, the launch work queued on the main queue would not have run yet when the
    // test starts checking.
    mainQueue_->drain();
    return delegate;
  }

  // Moves the virtual clock first and then drains the main queue, so main-queue timers due within
  // delay run here; anything due later stays queued, and the flush queue still waits for its own
  // drain.
  void advance(platform::Clock::Duration delay) {
    clock_->advance(delay);
    mainQueue_->drain();
  }

  // Collects the first argument of every log call the container recorded, in order; AgentLog
  // reaches the container through the published root.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& call : container_->recorder.calls("log")) {
      lines.push_back(*call.arguments.at(0).asString());
    }
    return lines;
  }
  bool logged(const std::string& line) const {
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Each click as (category, label); the action and view are checked to be the menu's.
  std::vector<std::pair<PropertyValue, PropertyValue>> clicks() const {
    std::vector<std::pair<PropertyValue, PropertyValue>> result;
    // Arguments 0 and 3 must be the fixed action and view for every menu item; only the category
    // at 1 and the label at 2 differ between items.
    for (const auto& call : pemmit_->recorder.calls("trackClickActivityAction")) {
      EXPECT_EQ(call.arguments.at(0), PropertyValue("Click"));
      EXPECT_EQ(call.arguments.at(3), PropertyValue("MenuBar"));
      result.emplace_back(call.arguments.at(1), call.arguments.at(2));
    }
    return result;
  }

  platform::testing::TemporaryDirectory dir_;
  std::string mainAppPath_;
  std::string agentPath_;
  // Both driven queues share this clock, so advancing it makes timers on either queue due, but a
  // queue runs its work only when it is drained.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main", clock_);
  // Where the telemetry flush answers, so a test decides when it has.
  std::shared_ptr<platform::DispatchQueue> flushQueue_ =
      platform::DispatchQueue::createDriven("flush", clock_);
  // Tests that quit more than once replace this member so that each round starts with an
  // application that is not terminated.
  std::shared_ptr<platform::Application> application_ = platform::Application::create(mainQueue_);
  std::shared_ptr<platform::FakeWorkspace> workspace_ =
      std::make_shared<platform::FakeWorkspace>(std::vector<std::string>{"vyrtulnet"});
  platform::NotificationCenter notificationCenter_;
  // The suite lives in the temporary directory and is what the container returns as its suite
  // defaults.
  std::shared_ptr<platform::UserDefaults> suite_ =
      platform::UserDefaults::createWithPath(dir_ / "suite.plist");

  std::shared_ptr<fakes::FakeServiceContainer> container_ =
      std::make_shared<fakes::FakeServiceContainer>();
  std::shared_ptr<fakes::FakeVpnConnection> connection_ =
      std::make_shared<fakes::FakeVpnConnection>();
  std::shared_ptr<fakes::FakeVpnSessionManager> session_ =
      std::make_shared<fakes::FakeVpnSessionManager>();
  std::shared_ptr<fakes::FakeVpnSessionManagerTransitions> transitions_ =
      std::make_shared<fakes::FakeVpnSessionManagerTransitions>();
  std::shared_ptr<fakes::FakeXpcListener> listener_ = std::make_shared<fakes::FakeXpcListener>();
  std::shared_ptr<fakes::FakeHLCManagerv4> hlc_ = std::make_shared<fakes::FakeHLCManagerv4>();
  std::shared_ptr<fakes::FakeYPMURL> ypmUrl_ = std::make_shared<fakes::FakeYPMURL>();
  // The telemetry fake answers flushes on flushQueue_, so the delegate keeps waiting for that
  // answer until a test drains that queue.
  std::shared_ptr<fakes::FakePemmitClient> pemmit_ =
      std::make_shared<fakes::FakePemmitClient>(flushQueue_);
  std::shared_ptr<fakes::FakeUserNotificationCenter> notifications_ =
      std::make_shared<fakes::FakeUserNotificationCenter>();
  std::shared_ptr<fakes::FakeConnectionRules> rules_ =
      std::make_shared<fakes::FakeConnectionRules>();
  std::shared_ptr<fakes::FakeHerrik> herrik_ = std::make_shared<fakes::FakeHerrik>();
  std::shared_ptr<fakes::FakeWiFiTracker> wifi_ = std::make_shared<fakes::FakeWiFiTracker>();
  std::shared_ptr<fakes::FakeVyrV3Migrator> migrator_ =
      std::make_shared<fakes::FakeVyrV3Migrator>();
  std::shared_ptr<fakes::FakeCrashReporting> crashReporter_ =
      std::make_shared<fakes::FakeCrashReporting>();
  std::shared_ptr<fakes::FakeABTestsDebugController> abTests_ =
      std::make_shared<fakes::FakeABTestsDebugController>();
  std::shared_ptr<fakes::FakeStatusBarController> statusBar_ =
      std::make_shared<fakes::FakeStatusBarController>();
  std::shared_ptr<fakes::FakePyrelLocalProxy> urlProxy_ =
      std::make_shared<fakes::FakePyrelLocalProxy>();

  // containersMade_ counts makeContainer calls, output_ gathers everything written to standard
  // output, and exits_ keeps each requested exit status in order.
  int containersMade_ = 0;
  std::string output_;
  std::vector<int> exits_;
};

// One launch makes exactly one container, publishes it, registers the delegate as the process-wide
// reference and sends AgentLog through the root. It also wires the fakes to the delegate and
// leaves the application running.
TEST_F(HelperAppDelegateTest, LaunchPublishesTheRootAndWiresTheAgent) {
  const auto delegate = launch();

  EXPECT_EQ(containersMade_, 1);
  EXPECT_EQ(ServiceContainer::published(), container_);
  EXPECT_EQ(HelperAppDelegateReference::get().lock(), delegate);
  EXPECT_EQ(delegate->serviceContainer(), container_);
  AgentLog("through the root");
  EXPECT_TRUE(logged("through the root"));

  EXPECT_EQ(statusBar_->delegate().lock(), delegate);
  EXPECT_EQ(statusBar_->hlcManagerv4().lock(), hlc_);
  EXPECT_EQ(statusBar_->suiteDefaults(), suite_);
  EXPECT_EQ(transitions_->recorder.count("setStatusBarController"), 1u);
  EXPECT_EQ(listener_->recorder.count("resume"), 1u);
  EXPECT_EQ(notifications_->recorder.count("removeAllDeliveredNotifications"), 1u);
  EXPECT_EQ(rules_->delegateValue.lock(), delegate);
  EXPECT_EQ(wifi_->recorder.count("updateSSIDs"), 1u);
  // The base URL from the agent's Info.plist maps to the bundle's Resources folder, so a page
  // under it resolves to a local path.
  EXPECT_EQ(urlProxy_->findMappingForUrl("https://resources.test/page.html")->path,
            agentPath_ + "/Contents/Resources");
  EXPECT_EQ(application_->state(), State::running);

  // The controller's own refreshes reach the main application; an empty one does not.
  ASSERT_TRUE(hlc_->onLocationListUpdate);
  // nullptr is the empty case and sends nothing; the list and the invalidation that follow send
  // one notify: each, giving 2.
  hlc_->onLocationListUpdate(nullptr);
  EXPECT_EQ(listener_->recorder.count("notify:"), 0u);
  hlc_->onLocationListUpdate(std::make_shared<HLCLocationList>());
  hlc_->onRecommendedLocationsInvalidation();
  EXPECT_EQ(listener_->recorder.count("notify:"), 2u);
}

// With a root already published, the delegate takes it and never calls makeContainer, so the count
// stays 0.
TEST_F(HelperAppDelegateTest, AnAlreadyPublishedRootIsTakenAsItIs) {
  ServiceContainer::publish(container_);
  launch();
  EXPECT_EQ(containersMade_, 0);
}

// Without its executable the agent logs the quoted path and quits through the terminate handshake.
// The flush is asked at once, and the application ends only after the flush answers on flushQueue_
// and the main queue then runs the reply.
TEST_F(HelperAppDelegateTest, MissingExecutableEndsTheAgentThroughTheHandshake) {
  std::filesystem::remove(agentPath_ + "/Contents/MacOS/Quillet");
  launch();
  EXPECT_TRUE(
      logged("Application executable \"" + agentPath_ + "/Contents/MacOS/Quillet\" not found"));
  EXPECT_EQ(pemmit_->recorder.count("flush"), 1u);
  flushQueue_->drain();
  mainQueue_->drain();
  EXPECT_EQ(application_->state(), State::terminated);
}

TEST_F(HelperAppDelegateTest, CommandLineModesPrintAndExitBeforeTheAgentStarts) {
  // In every case the delegate prints for its mode and exits with 0 before the agent starts. With
  // both modes given, ypmQuery is printed instead of vpnname. Only the p_ parameters of the banner
  // URL appear in its JSON, so x=1 is dropped. vpnname output has no trailing newline, while
  // ypmQuery output ends with one.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> vpnName;
    std::string output;
  } cases[] = {
      {"vpn name", {"Quillet", "vpnname"}, {}, "Tulnet-7", "vpnname:Tulnet-7"},
      {"no vpn name stored", {"Quillet", "vpnname"}, {}, {}, "vpnname:"},
      // Controls are escaped; a backslash stays as stored, for the script that reads it.
      {"vpn name with controls",
       {"Quillet", "vpnname"},
       {},
       "Tulnet\x1b]0;owned\x07\n\xc2\x9b"
       "2J\\7",
       "vpnname:Tulnet\\x1b]0;owned\\x07\\n\\u009b2J\\7"},
      {"ypmQuery wins",
       {"Quillet", "vpnname", "ypmQuery"},
       "https://m.test/banner?x=1&p_hlcs=ab&p_pro=7",
       "Tulnet-7",
       "ypmQuery:{\"p_hlcs\":\"ab\",\"p_pro\":\"7\"}\n"},
      {"no banner address", {"Quillet", "ypmQuery"}, {}, {}, ""},
  };
  // Each case unpublishes the root and clears output, exits and listener calls.
  // applicationDidFinishLaunching is then called directly, without going through the application,
  // so cases can't see each other's state.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ServiceContainer::publish(nullptr);
    output_.clear();
    exits_.clear();
    listener_->recorder.clearCalls();
    hlc_->persistedVpnNameValue = test.vpnName;
    fakes::FakeYPMURL::Answer answer;
    answer.url = test.bannerUrl;
    // With no banner URL the fake answers with an error; the last case turns that into empty
    // output plus the failure logged below.
    if (!test.bannerUrl) answer.error = platform::Error{"test", 1, "offline"};
    ypmUrl_->setAnswer(fakes::FakeYPMURL::kBannerElement, answer);

    const auto delegate = make(test.arguments);
    delegate->applicationDidFinishLaunching({});

    EXPECT_EQ(output_, test.output);
    EXPECT_EQ(exits_, std::vector<int>{0});
    // The listener was never resumed, so the agent itself did not start in any mode.
    EXPECT_EQ(listener_->recorder.count("resume"), 0u);
  }
  // The banner error of the last case is logged with its domain, code and quoted description.
  EXPECT_TRUE(
      logged("Failed to obtain YPM URL query to be printed to stdout: "
             "Error Domain=test Code=1 \"offline\""));
}

// The current version always reads 5.3(1234) from the container. The first-run line adds a suffix,
// and the update line also names the last-run 5.2(1200).
TEST_F(HelperAppDelegateTest, VersionLineTellsFirstRunSameVersionAndUpdate) {
  const struct {
    const char* name;
    bool firstRun;
    bool updated;
    std::string line;
  } cases[] = {
      {"first run", true, false, "Running version 5.3(1234), first run after installation"},
      {"same version", false, false, "Running version 5.3(1234)"},
      {"update", false, true, "Product updated from version 5.2(1200) to version 5.3(1234)"},
  };
  container_->lastRunBundleShortVersionValue = "5.2";
  container_->lastRunBundleBuildValue = "1200";
  // installMode notutorial keeps first runs from opening the tutorial, as the next test shows, so
  // only the version line matters here.
  suite_->setObject(PropertyValue("notutorial"), "installMode");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ServiceContainer::publish(nullptr);
    // Clearing the container's calls drops the previous case's log lines, so logged() sees only
    // this launch.
    container_->recorder.clearCalls();
    container_->firstRunAfterInstallationValue = test.firstRun;
    container_->updatedSinceLastRunValue = test.updated;
    make()->applicationDidFinishLaunching({});
    EXPECT_TRUE(logged(test.line)) << ::testing::PrintToString(logLines());
  }
}

TEST_F(HelperAppDelegateTest, FirstRunMigratesAndOpensTheTutorialWhenItShould) {
  const struct {
    const char* name;
    bool firstRun;
    std::optional<std::string> installMode;
    bool standalone;
    bool migrates;
    // tutorialAfter is how long after launch the tutorial opens, or empty when it must not open at
    // all.
    std::optional<std::chrono::seconds> tutorialAfter;
  } cases[] = {
      {"first run", true, {}, false, true, 0s},
      {"standalone installation", true, {}, true, true, 7s},
      {"no tutorial wanted", true, "notutorial", false, true, {}},
      {"second run", false, {}, false, false, {}},
  };
  ypmUrl_->setAnswer(fakes::FakeYPMURL::kTutorialElement, {"https://m.test/tutorial"});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ServiceContainer::publish(nullptr);
    // Both keys are reset for each case, so every case starts as if the tutorial had never been
    // shown and no install mode had been stored.
    suite_->removeObjectForKey("tutorialDisplayed");
    suite_->removeObjectForKey("installMode");
    if (test.installMode) suite_->setObject(PropertyValue(*test.installMode), "installMode");
    suite_->setObject(PropertyValue(test.standalone), "standanloneInstallation");
    migrator_->recorder.clearCalls();
    listener_->recorder.clearCalls();
    container_->firstRunAfterInstallationValue = test.firstRun;

    const auto delegate = make();
    delegate->applicationDidFinishLaunching({});
    // A delayed tutorial stops 1 ms short of its time. For example, the 7 s case advances 6.999 s,
    // so openedEarly must still be false. In the 0 s case nothing is advanced, so the tutorial
    // must already be open after launch.
    if (test.tutorialAfter && *test.tutorialAfter > 0s) advance(*test.tutorialAfter - 1ms);
    mainQueue_->drain();
    const bool openedEarly = listener_->recorder.count("notifyYpm") > 0;
    // The last millisecond makes a delayed tutorial due; the further 10 s shows it is still opened
    // exactly once.
    advance(1ms);
    advance(10s);

    EXPECT_EQ(migrator_->recorder.count("attemptMigration"), test.migrates ? 1u : 0u);
    const auto shown = listener_->recorder.calls("notifyYpm");
    if (!test.tutorialAfter) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    EXPECT_EQ(openedEarly, *test.tutorialAfter == 0s);
    ASSERT_EQ(shown.size(), 1u);
    // The tutorial URL comes from the YPM fake with two true flags, and tutorialDisplayed is
    // stored as true once it is shown.
    EXPECT_EQ(shown[0].arguments, (PropertyValue::Array{"https://m.test/tutorial", true, true}));
    EXPECT_EQ(suite_->boolForKey("tutorialDisplayed"), true);
  }
}

// terminate() leaves the application awaiting a reply. When connected, the delegate first
// disconnects with reason 1 and asks for the flush only after that completes; otherwise it flushes
// at once. In both cases it terminates only once the flush answers, and it drops its XPC listener.
TEST_F(HelperAppDelegateTest, TerminateHandshakeDisconnectsFlushesAndReplies) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "disconnected");
    // A fresh application for each case, since the previous case left the old one terminated.
    application_ = platform::Application::create(mainQueue_);
    session_->recorder.clearCalls();
    pemmit_->recorder.clearCalls();
    connection_->connected().setValue(connected);
    const auto delegate = launch();

    application_->terminate();
    mainQueue_->drain();
    EXPECT_EQ(application_->state(), State::awaitingReply);
    if (connected) {
      EXPECT_EQ(session_->recorder.calls("disconnectWithReason").at(0).arguments,
                PropertyValue::Array{1});
      EXPECT_EQ(pemmit_->recorder.count("flush"), 0u);
      session_->disconnectWithReasonAnswer.completeNext(std::nullopt);
      mainQueue_->drain();
    } else {
      EXPECT_EQ(session_->recorder.count("disconnectWithReason"), 0u);
    }
    EXPECT_EQ(pemmit_->recorder.count("flush"), 1u);
    EXPECT_EQ(application_->state(), State::awaitingReply);

    flushQueue_->drain();
    mainQueue_->drain();
    EXPECT_EQ(application_->state(), State::terminated);
    EXPECT_EQ(delegate->xpcListener(), nullptr);
  }
}

TEST_F(HelperAppDelegateTest, PrepareForTerminateExitsTenSecondsAfterAskingForTheFlush) {
  const auto delegate = launch();

  // Disconnected: the completion runs when the flush answers; the exit follows in 10 s.
  bool completed = false;
  delegate->prepareForTerminate([&completed] { completed = true; });
  EXPECT_EQ(pemmit_->recorder.count("flush"), 1u);
  flushQueue_->drain();
  EXPECT_TRUE(completed);
  advance(9s);
  EXPECT_TRUE(exits_.empty());
  advance(1s);
  EXPECT_EQ(exits_, std::vector<int>{0});

  // Connected, without a completion and with a flush that never answers: the exit comes
  // 10 s after the disconnect with reason 1 let the flush be asked.
  exits_.clear();
  connection_->connected().setValue(true);
  delegate->prepareForTerminate(nullptr);
  EXPECT_EQ(session_->recorder.calls("disconnectWithReason").at(0).arguments,
            PropertyValue::Array{1});
  // After 20 s with the disconnect still pending there is no exit, so the 10 s timer starts with
  // the flush request, not with prepareForTerminate.
  advance(20s);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(pemmit_->recorder.count("flush"), 1u);
  session_->disconnectWithReasonAnswer.completeNext(std::nullopt);
  mainQueue_->drain();
  // The count is 2 because the flush of the first part is still recorded.
  EXPECT_EQ(pemmit_->recorder.count("flush"), 2u);
  advance(10s);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// The agent ends without destroying its services: a settings change that the suite
// could not write yet is written on the way out, whichever way the agent quits.
TEST_F(HelperAppDelegateTest, QuittingWritesTheSettingsTheSuiteCouldNotWriteYet) {
  const struct {
    const char* name;
    std::function<void(HelperAppDelegate&)> quit;
  } cases[] = {
      {"the terminate handshake",
       [this](HelperAppDelegate&) {
         application_->terminate();
         mainQueue_->drain();
         flushQueue_->drain();
         mainQueue_->drain();
         EXPECT_EQ(application_->state(), State::terminated);
       }},
      {"prepareForTerminate",
       [this](HelperAppDelegate& delegate) {
         delegate.prepareForTerminate(nullptr);
         flushQueue_->drain();
         advance(10s);
         EXPECT_EQ(exits_, std::vector<int>{0});
       }},
  };
  // A plain file at blocked makes the suite's folder impossible to create, so saving fails.
  // Removing the file before quitting lets the write made on the way out succeed.
  const std::string blocked = dir_ / "blocked";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(blocked);
    std::ofstream(blocked) << "a file where the suite's folder should be";
    const auto suite = platform::UserDefaults::createWithPath(blocked + "/suite.plist");
    container_->suiteDefaultsValue = suite;
    // A fresh application, because the handshake case ends the application it quits.
    application_ = platform::Application::create(mainQueue_);
    exits_.clear();
    const auto delegate = launch();
    // setObject reports false because the write failed, yet the value must still be written when
    // the agent quits.
    EXPECT_FALSE(suite->setObject(true, "autoConnect"));
    ASSERT_EQ(std::remove(blocked.c_str()), 0);

    c.quit(*delegate);
    // A new suite read from the same path proves the value reached the disk, not only the first
    // suite's memory.
    EXPECT_EQ(platform::UserDefaults::createWithPath(suite->path())->boolForKey("autoConnect"),
              true);
  }
}

// Each menu action records exactly one click with its category and label. Session actions are
// checked by call name and leading arguments: 130 for connect, location change and disconnect, and
// 134 twice for the IP change. The three window items also notify through the listener.
TEST_F(HelperAppDelegateTest, MenuActionsRecordTheirClickAndCallTheSession) {
  const auto location = HLCLocation::create("de-ber.vpn.test", "de-ber");
  const struct {
    const char* name;
    std::function<void(HelperAppDelegate&)> action;
    PropertyValue category;
    PropertyValue label;
    std::string sessionCall;
    PropertyValue::Array sessionArguments;
    std::string listenerCall;
  } cases[] = {
      {"connect",
       [](auto& d) { d.statusBarConnect(); },
       "Connect",
       "Connect",
       "connectWithReason:completion:",
       {130},
       ""},
      {"quick access",
       [&](auto& d) { d.statusBarQuickAccessWithLocation(location, "Favorites"); },
       "Favorites",
       "de-ber",
       "changeLocationWithReason",
       {130},
       ""},
      {"disconnect",
       [](auto& d) { d.statusBarDisconnect(); },
       "Connect",
       "Disconnect",
       "disconnectWithReason",
       {130},
       ""},
      {"change IP",
       [](auto& d) { d.statusBarChangeIpAddress(); },
       "ChangeIP",
       {},
       "changeIpAddressWithDisconnectReason",
       {134, 134},
       ""},
      {"favorites",
       [](auto& d) { d.statusBarManageFavorites(); },
       "OpenFavorites",
       {},
       "",
       {},
       "launchMainAppAndNotify"},
      {"preferences",
       [](auto& d) { d.statusBarOpenPreferences(); },
       "OpenSettings",
       {},
       "",
       {},
       "launchMainAppAndNotify"},
      {"speed test",
       [](auto& d) { d.statusBarOpenSpeedTest(); },
       "OpenSpeedTest",
       {},
       "",
       {},
       "launchMainAppAndNotify"},
      {"main window", [](auto& d) { d.statusBarOpenMainAppWindow(); }, "OpenUI", {}, "", {}, ""},
      {"account",
       [](auto& d) {
         // The status menu's entry sends its action to the delegate itself.
         platform::appkit::MenuItem entry("My Account…", "loginAccount:");
         EXPECT_TRUE(d.performAction("loginAccount:", entry));
         // An action the delegate does not handle returns false.
         EXPECT_FALSE(d.performAction("quit:", entry));
       },
       "OpenAccount",
       {},
       "",
       {},
       ""},
  };
  const auto delegate = launch();
  // Connected, so the IP change reaches the session instead of only logging as it does in the next
  // test.
  connection_->connected().setValue(true);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    pemmit_->recorder.clearCalls();
    session_->recorder.clearCalls();
    listener_->recorder.clearCalls();
    test.action(*delegate);
    EXPECT_EQ(clicks(),
              (std::vector<std::pair<PropertyValue, PropertyValue>>{{test.category, test.label}}));
    if (!test.sessionCall.empty()) {
      const auto calls = session_->recorder.calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].name, test.sessionCall);
      // Only the listed leading arguments are compared; any further argument, such as the connect
      // completion, is not.
      for (std::size_t index = 0; index < test.sessionArguments.size(); ++index) {
        EXPECT_EQ(calls[0].arguments.at(index), test.sessionArguments[index]);
      }
    }
    if (!test.listenerCall.empty()) {
      EXPECT_EQ(listener_->recorder.count(test.listenerCall), 1u);
    }
  }
  // Across all cases the workspace saw one launch and one opened URL, the one from the account
  // item.
  EXPECT_EQ(workspace_->launches().size(), 1u);
  EXPECT_EQ(workspace_->openedUrls(), std::vector<std::string>{"vyrtulnet://loginAccount"});

  delegate->statusBarOpenABTestsDebugWindow();
  EXPECT_EQ(abTests_->recorder.count("orderWindowFrontRegardless"), 1u);
}

// When disconnected, the IP change still records its click but does not call the session, and logs
// that it skipped.
TEST_F(HelperAppDelegateTest, ChangeIpWhileDisconnectedOnlyLogs) {
  const auto delegate = launch();
  delegate->statusBarChangeIpAddress();
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(session_->recorder.count("changeIpAddressWithDisconnectReason"), 0u);
  EXPECT_TRUE(logged("Requested IP address change when not connected, skipping"));
}

// The first menu opening shows the tutorial and the second does not, though both record a click;
// the menu-item sender opens it again regardless.
TEST_F(HelperAppDelegateTest, MenuOpensTheTutorialOnlyTheFirstTimeItsOwnItemAlways) {
  ypmUrl_->setAnswer(fakes::FakeYPMURL::kTutorialElement, {"https://m.test/tutorial"});
  const auto delegate = launch();
  delegate->statusBarMenuWillOpen();
  delegate->statusBarMenuWillOpen();
  EXPECT_EQ(listener_->recorder.count("notifyYpm"), 1u);
  EXPECT_EQ(clicks().size(), 2u);
  delegate->openTutorial(HelperAppDelegate::TutorialSender::menuItem);
  EXPECT_EQ(listener_->recorder.count("notifyYpm"), 2u);
}

TEST_F(HelperAppDelegateTest, LaunchMainAppFrontsAConnectedOneAndStartsANewOneOtherwise) {
  const auto delegate = launch();
  EXPECT_EQ(delegate->mainAppPath(), mainAppPath_);

  // A false result means no error. The first launch, made while not in foreground-connected mode,
  // asks for a new instance with no arguments. The two made in that mode do not ask for one, and
  // extra arguments pass through unchanged.
  EXPECT_FALSE(delegate->launchMainApp());
  listener_->mainAppInForegroundModeConnectedValue = true;
  EXPECT_FALSE(delegate->launchMainApp());
  EXPECT_FALSE(delegate->launchMainApp(false, {"postponedForegroundActivation"}));

  const auto launches = workspace_->launches();
  ASSERT_EQ(launches.size(), 3u);
  for (const auto& launch : launches) EXPECT_EQ(launch.bundlePath, mainAppPath_);
  EXPECT_TRUE(launches[0].configuration.newInstance);
  EXPECT_TRUE(launches[0].configuration.arguments.empty());
  EXPECT_FALSE(launches[1].configuration.newInstance);
  EXPECT_FALSE(launches[2].configuration.newInstance);
  EXPECT_EQ(launches[2].configuration.arguments,
            std::vector<std::string>{"postponedForegroundActivation"});

  // A workspace failure comes back as an error and is logged with the arguments in property-list
  // array form.
  workspace_->setLaunchError(platform::Error{"test", 2, "no such application"});
  EXPECT_TRUE(delegate->launchMainApp(true, {"backgroundMode"}));
  EXPECT_TRUE(logged("Failed to launch main application with arguments (\n    backgroundMode\n)"));
}

// As root, every launch path refuses with the same description, nothing reaches the workspace, and
// the start callback never runs; the requested arguments are kept in the error's userInfo.
TEST_F(HelperAppDelegateTest, RootNeverLaunchesTheMainApplication) {
  const auto delegate = make({"Quillet"}, /*runsAsRoot=*/true);
  delegate->applicationDidFinishLaunching({});

  bool started = false;
  const std::vector<platform::OptionalError> refusals = {
      delegate->launchMainApp(),
      delegate->launchMainApp(true, {"backgroundMode"}),
      delegate->launchMainAppAsTaskWithArguments(
          {"backgroundMode"}, [&started](pid_t) { started = true; }, nullptr),
  };
  for (const auto& refusal : refusals) {
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description, "Launching main app as root");
  }
  EXPECT_EQ(refusals[1]->userInfo.at("arguments"),
            PropertyValue(PropertyValue::Array{"backgroundMode"}));
  EXPECT_TRUE(workspace_->launches().empty());
  EXPECT_FALSE(started);
  EXPECT_TRUE(logged("Launching main app as root (launchMainApp:)"));
}

TEST_F(HelperAppDelegateTest, TaskLaunchRunsTheMainExecutableAndReportsItsExit) {
  const auto delegate = launch();
  std::atomic<pid_t> pid = 0;
  std::atomic<int> status = -1;
  // Runs the real shell script from the fixture: the start callback gets its pid and the exit
  // callback gets status 3.
  ASSERT_FALSE(delegate->launchMainAppAsTaskWithArguments(
      {"backgroundMode"}, [&pid](pid_t started) { pid = started; },
      [&status](int exitStatus) { status = exitStatus; }));
  // The exit is reported on a thread of its own: it may come before the start is.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return status.load() != -1 && pid.load() != 0; }));
  EXPECT_GT(pid.load(), 0);
  EXPECT_EQ(status.load(), 3);
}

TEST_F(HelperAppDelegateTest, QuitAsksTheMainApplicationAndTheAgentToEnd) {
  const auto delegate = launch();
  // The main application is asked to terminate by its bundle identifier asynchronously, hence the
  // waits. Then the agent's own handshake starts, and one Quit click with no label is recorded.
  delegate->statusBarQuit();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return !workspace_->terminatedBundleIdentifiers().empty(); }));
  EXPECT_EQ(workspace_->terminatedBundleIdentifiers(),
            std::vector<std::string>{kMainAppIdentifier});
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    mainQueue_->drain();
    return application_->state() == State::awaitingReply;
  }));
  EXPECT_EQ(clicks(), (std::vector<std::pair<PropertyValue, PropertyValue>>{{"Quit", {}}}));
}

// Crash reporting reacts only to enabled false. true or a missing key change nothing, and a
// repeated false reaches the crash reporter once and the main application as a single notify:.
TEST_F(HelperAppDelegateTest, CrashReportingFollowsTheRemoteSwitchOnlyWhenItChanges) {
  const auto delegate = launch();
  // Sets Common.CrashReporting, leaving out enabled for nullopt, then posts the update
  // notification and drains so the delegate's handler runs.
  const auto configure = [&](std::optional<bool> enabled) {
    PropertyValue::Dictionary entry;
    if (enabled) entry["enabled"] = *enabled;
    herrik_->setProperties(PropertyValue::Dictionary{
        {"Common", PropertyValue::Dictionary{{"CrashReporting", entry}}}});
    notificationCenter_.post(std::string(Herrik::propertiesUpdatedNotification()));
    mainQueue_->drain();
  };
  configure(true);
  configure(std::nullopt);
  EXPECT_EQ(crashReporter_->recorder.count("setDisabledByRemoteConfiguration"), 0u);
  EXPECT_EQ(listener_->recorder.count("notify:"), 0u);

  configure(false);
  configure(false);
  EXPECT_EQ(crashReporter_->recorder.calls("setDisabledByRemoteConfiguration"),
            (std::vector<fakes::RecordedCall>{{"setDisabledByRemoteConfiguration", {true}}}));
  EXPECT_EQ(listener_->recorder.count("notify:"), 1u);
}

TEST_F(HelperAppDelegateTest, DebugHookEndsTheAgentAfterTheSetSeconds) {
  // The threadsafe style makes the child re-execute the test binary, so the death case starts from
  // a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  suite_->setObject(PropertyValue(3), "helperDebugCrashAfter");
  // helperDebugCrashAfter 3 ends the agent 3 s after launch, so the line printed at 2 s must come
  // before the DebugCrash output.
  EXPECT_DEATH(
      {
        launch();
        advance(2s);
        std::fprintf(stderr, "still running\n");
        advance(1s);
      },
      "still running.*DebugCrash");
}

// While the session is connected, a refresh request does not reach the location manager; once
// disconnected, the same request does.
TEST_F(HelperAppDelegateTest, OptimalLocationRefreshWaitsForADisconnectedSession) {
  const auto delegate = launch();
  connection_->connected().setValue(true);
  delegate->optimalLocationRefreshCache();
  EXPECT_EQ(hlc_->recorder.count("optimalLocationsRefreshCache"), 0u);
  connection_->connected().setValue(false);
  delegate->optimalLocationRefreshCache();
  EXPECT_EQ(hlc_->recorder.count("optimalLocationsRefreshCache"), 1u);
}

}  // namespace
}  // namespace quillet::app
