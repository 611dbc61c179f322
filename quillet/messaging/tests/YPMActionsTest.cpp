/*
 * Checks YPMActions, the script object a messaging page calls, against fakes for every service it
 * reaches. Services come through a fake container and lambdas, so the fixture can change the
 * current address or the toaster between calls. call wraps invokeScriptMethod with a frame
 * address, kPage by default. recordedCalls sums every side effect, including keys written to the
 * defaults, so a test can show that nothing happened. Some answers are posted to the main queue
 * and arrive only when it is drained.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/workspace/FakeWorkspace.h"
#include "quillet/messaging/YPMActions.h"
#include "quillet/testing/FakeHelperAppDelegate.h"
#include "quillet/testing/FakeServiceContainer.h"
#include "quillet/testing/FakeToasterWindowController.h"
#include "quillet/testing/FakeTrustedNetworks.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::messaging {
namespace {

using platform::PropertyValue;
using platform::webkit::ScriptCall;
using platform::webkit::ScriptValue;
using testing::RecordedCall;

constexpr const char* kPage = "https://msg.example.com/page?action=1&p_elm=232";

// Script function that records each argument list it is called with; it stands in for the page's
// callback.
class RecordingFunction final : public platform::webkit::ScriptFunction {
 public:
  void call(const std::vector<ScriptValue>& arguments) override { calls.push_back(arguments); }
  std::vector<std::vector<ScriptValue>> calls;
};

class YPMActionsTest : public ::testing::Test {
 protected:
  // The container hands out the fakes, and the current address handler reads currentUrl_ on each
  // call, so tests change the page by assigning it.
  YPMActionsTest() {
    container_->vpnSessionManagerValue = sessions_;
    container_->suiteDefaultsValue = defaults_;
    container_->xpcListenerValue = xpc_;
    container_->wifiTrackerValue = wifi_;
    container_->trustedNetworksValue = trusted_;
    actions_ = makeActions([this] { return currentUrl_; });
  }

  // The trusted origins admit the messaging page path over https and the resource app base; the
  // container and toaster lambdas return the fixture's fakes each time.
  std::shared_ptr<YPMActions> makeActions(YPMActions::CurrentUrlHandler currentUrl) {
    return YPMActions::create({
        .currentUrlHandler = std::move(currentUrl),
        .trustedOrigins =
            TrustedPageOrigins("https://msg.example.com/page", "https://res.example.com/app"),
        .container = [this]() -> std::shared_ptr<ServiceContainer> { return container_; },
        .appDelegate = delegate_,
        .toaster = [this]() -> std::shared_ptr<ToasterWindowController> { return toaster_; },
        .workspace = workspace_,
        .mainQueue = main_,
    });
  }

  std::optional<ScriptValue> call(const std::string& method,
                                  std::vector<ScriptValue> arguments = {},
                                  const std::string& frame = kPage) {
    return actions_->invokeScriptMethod(ScriptCall{frame, method, std::move(arguments)});
  }

  // Adds up every observable effect across the fakes, counting the keys in the defaults file too,
  // so zero means no call reached any service.
  std::size_t recordedCalls() const {
    return sessions_->recorder.calls().size() + xpc_->recorder.calls().size() +
           trusted_->recorder.calls().size() + delegate_->recorder.calls().size() +
           toaster_->recorder.calls().size() + workspace_->openedUrls().size() +
           defaults_->dictionaryRepresentation().size();
  }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<testing::FakeServiceContainer> container_ =
      std::make_shared<testing::FakeServiceContainer>();
  std::shared_ptr<testing::FakeVpnSessionManager> sessions_ =
      std::make_shared<testing::FakeVpnSessionManager>();
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
  std::shared_ptr<testing::FakeWiFiTracker> wifi_ = std::make_shared<testing::FakeWiFiTracker>();
  std::shared_ptr<testing::FakeTrustedNetworks> trusted_ =
      std::make_shared<testing::FakeTrustedNetworks>();
  std::shared_ptr<testing::FakeHelperAppDelegate> delegate_ =
      std::make_shared<testing::FakeHelperAppDelegate>();
  std::shared_ptr<testing::FakeToasterWindowController> toaster_ =
      std::make_shared<testing::FakeToasterWindowController>();
  std::shared_ptr<platform::FakeWorkspace> workspace_ = std::make_shared<platform::FakeWorkspace>();
  std::optional<std::string> currentUrl_ = kPage;
  std::shared_ptr<YPMActions> actions_;
};

TEST_F(YPMActionsTest, EachScriptMethodReachesItsService) {
  int closed = 0;
  actions_->setCloseWindowHandler([&] { ++closed; });
  // Cafe appears twice in the unsecure list but is added only once; the secure list is added in a
  // separate call.
  wifi_->unsecureSSIDsValue = {"Cafe", "Cafe"};
  wifi_->secureSSIDsValue = {"Home"};

  EXPECT_EQ(call("closeWindow"), ScriptValue{});
  EXPECT_EQ(closed, 1);
  call("connect");
  call("loginAccount");
  call("openPreferences");
  call("openPreferencesWithHash", {std::string("#account")});
  call("openMainWindow");
  call("whitelistSSID");
  call("navigateInProgram", {std::string("https://msg.example.com/upgrade")});
  call("openNag", {std::string("https://msg.example.com/nag")});
  call("navigateInBrowser", {std::string("https://www.example.com/offer")});
  call("disableGeorestrictedToaster");
  call("disableSensitiveToaster");

  // Only the connect call reaches the session manager; openMainWindow from kPage, whose address
  // lacks p_elm=109, does not connect.
  EXPECT_THAT(sessions_->recorder.calls(),
              ::testing::ElementsAre(RecordedCall{"connectWithReason:completion:", {131}}));
  EXPECT_THAT(delegate_->recorder.names(),
              ::testing::ElementsAre("loginAccount", "openPreferences", "openPreferencesWithHash",
                                     "launchMainApp:"));
  EXPECT_EQ(delegate_->recorder.calls("openPreferencesWithHash").front().arguments.front(),
            PropertyValue("#account"));
  EXPECT_THAT(trusted_->recorder.calls("add"),
              ::testing::ElementsAre(RecordedCall{"add", {PropertyValue::Array{"Cafe"}}},
                                     RecordedCall{"add", {PropertyValue::Array{"Home"}}}));
  // navigateInProgram and openNag both notify over XPC with the address; openNag differs only in
  // its second argument being true.
  EXPECT_THAT(xpc_->recorder.calls("notifyYpm"),
              ::testing::ElementsAre(
                  RecordedCall{"notifyYpm", {"https://msg.example.com/upgrade", false, false}},
                  RecordedCall{"notifyYpm", {"https://msg.example.com/nag", true, false}}));
  EXPECT_THAT(workspace_->openedUrls(), ::testing::ElementsAre("https://www.example.com/offer"));
  // Each disable call writes its own boolean key to the suite defaults.
  EXPECT_EQ(defaults_->boolForKey("georestrictedToasterDisabled"), true);
  EXPECT_EQ(defaults_->boolForKey("sensitiveToasterDisabled"), true);
}

TEST_F(YPMActionsTest, ValueMethodsAnswerThePage) {
  EXPECT_EQ(call("currentUrl"), ScriptValue{std::string(kPage)});
  EXPECT_EQ(call("isMenubarIconVisible"), ScriptValue{false});
  // With an empty handler, currentUrl answers a fixed error text instead of nothing.
  actions_ = makeActions({});
  EXPECT_EQ(call("currentUrl"), ScriptValue{std::string("Error, url not available")});
}

TEST_F(YPMActionsTest, StrangersAndHiddenMethodsGetNothing) {
  const char* const everyMethod[] = {"closeWindow",
                                     "connect",
                                     "currentUrl",
                                     "disableGeorestrictedToaster",
                                     "disableSensitiveToaster",
                                     "isMenubarIconVisible",
                                     "loginAccount",
                                     "openMainWindow",
                                     "openPreferences",
                                     "openPreferencesWithHash",
                                     "whitelistSSID",
                                     "navigateInProgram",
                                     "navigateInBrowser",
                                     "openToaster",
                                     "openNag",
                                     "showToaster"};
  // Untrusted frames: another host, http, a non-default port, about:blank and an empty address.
  const char* const strangers[] = {"https://evil.example.com/page", "http://msg.example.com/page",
                                   "https://msg.example.com:8443/page", "about:blank", ""};
  int closed = 0;
  actions_->setCloseWindowHandler([&] { ++closed; });
  const std::vector<ScriptValue> arguments{std::string("https://www.example.com/"), 400.0, 120.0};
  for (const char* frame : strangers) {
    for (const char* method : everyMethod) {
      // Each call must answer nothing. After draining the main queue, no service has seen a call
      // and the close handler never ran, so nothing was deferred either.
      EXPECT_FALSE(call(method, arguments, frame)) << frame << " " << method;
    }
  }
  main_->drain();
  EXPECT_EQ(recordedCalls(), 0u);
  EXPECT_EQ(closed, 0);

  // These names are refused even from the trusted page, with arguments that would fit them.
  for (const char* hidden : {"invokeCallback", "invokeCallback:returnCode:",
                             "openToaster:forceDisplayAfter:", "orderFrontMainWindow"}) {
    EXPECT_FALSE(call(hidden, {std::string("x"), 1.0})) << hidden;
  }
  // The resource base is trusted as well.
  EXPECT_TRUE(call("connect", {}, "https://res.example.com/app/page.html"));
}

TEST_F(YPMActionsTest, BrowserOpensOnlyWebAddresses) {
  // Of these, only the http address is opened; other schemes and text that is not an address are
  // dropped without any call.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                          "ftp://files.example.com/", "not a url", "http://www.example.com/a"}) {
    call("navigateInBrowser", {std::string(url)});
  }
  // A number in place of a string is ignored as well.
  call("navigateInBrowser", {1.0});
  EXPECT_THAT(workspace_->openedUrls(), ::testing::ElementsAre("http://www.example.com/a"));
}

TEST_F(YPMActionsTest, MainWindowFromElement109AlsoConnects) {
  // openMainWindow launches the main app on each call here, and also connects when the current
  // address contains p_elm=109.
  currentUrl_ = "https://msg.example.com/page?action=1&p_elm=109&p_pro=71";
  call("openMainWindow");
  EXPECT_EQ(sessions_->recorder.count("connectWithReason:completion:"), 1u);
  currentUrl_ = "https://msg.example.com/page?action=1&p_elm=1090";
  call("openMainWindow");  // "p_elm=109" is found in it as well, as a plain text search
  currentUrl_ = kPage;
  call("openMainWindow");
  // Three launches; two connects, from the 109 and 1090 addresses, and none for p_elm=232.
  EXPECT_EQ(delegate_->recorder.count("launchMainApp:"), 3u);
  EXPECT_EQ(sessions_->recorder.count("connectWithReason:completion:"), 2u);
}

TEST_F(YPMActionsTest, ShowToasterAnswersThePageOnALaterTurn) {
  const auto function = std::make_shared<RecordingFunction>();
  std::vector<std::pair<double, double>> sizes;
  // Without an orderFront handler the callback gets -1, and only after the queue drains.
  call("showToaster", {function, 400.0, 120.0});
  main_->drain();
  EXPECT_THAT(function->calls, ::testing::ElementsAre(std::vector<ScriptValue>{-1.0}));

  actions_->setOrderFrontHandler([&](double width, double height) {
    sizes.emplace_back(width, height);
    return std::int64_t{7};
  });
  function->calls.clear();
  // The handler's 7 reaches the page only on the next drain; the width is narrowed to float on its
  // way to the handler, so 400.1 arrives as its float value.
  call("showToaster", {function, 400.1, 120.0});
  EXPECT_TRUE(function->calls.empty());
  main_->drain();
  EXPECT_THAT(function->calls, ::testing::ElementsAre(std::vector<ScriptValue>{7.0}));
  EXPECT_THAT(sizes,
              ::testing::ElementsAre(std::pair<double, double>{static_cast<float>(400.1), 120.0}));

  function->calls.clear();
  // A call missing the height also answers -1.
  call("showToaster", {function, 400.0});
  main_->drain();
  EXPECT_THAT(function->calls, ::testing::ElementsAre(std::vector<ScriptValue>{-1.0}));
}

TEST_F(YPMActionsTest, FullScreenPostponesTheToasterForAtMostSixHours) {
  // While an application fills the screen, openToaster does not open; the check repeats every 10
  // minutes.
  toaster_->setFullScreenApplication("Player");
  call("openToaster", {std::string("https://msg.example.com/toaster")});
  main_->drain();
  EXPECT_EQ(toaster_->recorder.count("openUrl"), 0u);
  // 35 checks cover 350 minutes and the toaster stays postponed; the 36th check, at 360 minutes or
  // six hours, opens it even though full screen never ended.
  for (int i = 0; i < 35; ++i) {
    clock_->advance(std::chrono::minutes(10));
    main_->drain();
  }
  EXPECT_EQ(toaster_->recorder.count("openUrl"), 0u);
  clock_->advance(std::chrono::minutes(10));
  main_->drain();
  EXPECT_EQ(toaster_->recorder.count("openUrl"), 1u);

  toaster_->setFullScreenApplication(std::nullopt);
  // Without full screen the toaster opens at once, with no drain.
  call("openToaster", {std::string("https://msg.example.com/now")});
  EXPECT_EQ(toaster_->recorder.count("openUrl"), 2u);
}

TEST_F(YPMActionsTest, PostponedToasterIsDroppedWithItsBridge) {
  toaster_->setFullScreenApplication("Player");
  call("openToaster", {std::string("https://msg.example.com/toaster")});
  toaster_->setFullScreenApplication(std::nullopt);
  // Dropping the actions before the next check cancels the postponed open, even though full screen
  // has ended by then.
  actions_.reset();
  clock_->advance(std::chrono::minutes(10));
  main_->drain();
  EXPECT_EQ(toaster_->recorder.count("openUrl"), 0u);
}

}  // namespace
}  // namespace quillet::messaging
