/*
 * Exercises the transitions object, which turns session-manager state reports into user
 * notifications, status-bar menu calls, messages to the connected main application and status
 * events. The main queue runs on a thread of its own, and the transitions also own an operation
 * queue, which tests see suspended until the kill switch's state reply arrives or a 10-second wait
 * expires. Tests therefore start() the transitions, report states, call settle() to let both
 * queues finish, and compare recorded calls flattened to text by describe().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/localization/Localization.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/VpnSessionManager.h"
#include "quillet/session/VpnSessionManagerTransitions.h"
#include "quillet/testing/FakeAlert.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeEventsCounter.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakeMessagingTimeline.h"
#include "quillet/testing/FakeStatusBarController.h"
#include "quillet/testing/FakeToasterWindowController.h"
#include "quillet/testing/FakeUserNotificationCenter.h"
#include "quillet/testing/FakeVpnConnection.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeVpnSessionManagerStateChanged.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/FakeXpcListener.h"
#include "quillet/testing/FakeYPMURL.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using quillet::HLCAuthorizationResult;
using quillet::HLCLocation;
using quillet::HLCLocationDetails;
using quillet::session::VpnSessionManagerTransitions;
using Dictionary = PropertyValue::Dictionary;
using Strings = std::vector<std::string>;
namespace fakes = quillet::testing;

// What the fake session manager answers for every status-event request; a test later finds it
// unchanged as the status argument of notifyError:status:.
const Dictionary kEvent = {{"eventId", 1}};

// Its details are what make the text "Germany, Berlin" that menu and notification expectations
// use; a report with no location shows "Optimal location" instead.
std::shared_ptr<const HLCLocation> berlin() {
  auto location = HLCLocation::create("de-ber.example.net", "de-ber");
  location->details = HLCLocationDetails{.countryName = "Germany", .cityName = "Berlin"};
  return location;
}

// "name" or "name:argument:argument" for comparing recorded calls as text.
Strings describe(const std::vector<fakes::RecordedCall>& calls, const Strings& ignored = {}) {
  Strings lines;
  for (const fakes::RecordedCall& call : calls) {
    if (std::find(ignored.begin(), ignored.end(), call.name) != ignored.end()) continue;
    std::string line = call.name;
    for (const PropertyValue& argument : call.arguments) line += ":" + argument.description();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Hands the transitions a panel that the test can still read after it was closed.
class KeptAlert final : public quillet::Alert {
 public:
  explicit KeptAlert(std::shared_ptr<fakes::FakeAlert> alert) : alert_(std::move(alert)) {}
  void setAlertStyle(std::uint64_t style) override { alert_->setAlertStyle(style); }
  void setMessageText(std::string text) override { alert_->setMessageText(std::move(text)); }
  void setInformativeText(std::string text) override {
    alert_->setInformativeText(std::move(text));
  }
  void addButtonWithTitle(std::string title) override {
    alert_->addButtonWithTitle(std::move(title));
  }
  std::int64_t runModal() override { return alert_->runModal(); }

 private:
  const std::shared_ptr<fakes::FakeAlert> alert_;
};

// Holds a queue at the block it puts there until opened.
class QueueGate {
 public:
  explicit QueueGate(platform::DispatchQueue& queue) {
    // The block holds its own copy of the shared future, which keeps the shared state alive even
    // if the gate is gone by the time the block runs.
    queue.async([opened = opened_->get_future().share()] { opened.wait(); });
  }
  ~QueueGate() { open(); }
  QueueGate(const QueueGate&) = delete;
  QueueGate& operator=(const QueueGate&) = delete;

  void open() {
    // Makes a second open() a no-op; a second set_value on the same promise would throw
    // std::future_error.
    if (!opened_) return;
    opened_->set_value();
    opened_.reset();
  }

 private:
  std::optional<std::promise<void>> opened_{std::in_place};
};

// The world around the transitions: every neighbour a recording fake, the main queue
// on a thread of its own, time on a virtual clock.
class TransitionsTest : public ::testing::Test {
 protected:
  // Writes a one-file English strings table into a temporary bundle. Lookups then give "Optimal
  // location", "Windows PC" and "Are you sure?", while keys without an entry, such as
  // DisableKillSwitchAlertText, come back unchanged in the expectations.
  void SetUp() override {
    const std::string folder = bundle_ / "Resources/en.lproj";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Localizable.strings")
        << "\"Optimal\" = \"Optimal location\"; \"Windows\" = \"Windows PC\";"
           "\"AreYouSure\" = \"Are you sure?\";";
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(bundle_.path()), Strings{"en"}));
    // The thread captures its own copy of the queue pointer, so the queue it runs stays alive for
    // as long as the thread does.
    mainThread_ = std::thread([main = main_] { main->run(); });
    // stop() before run() began would be forgotten, and sync() on a queue that no
    // thread runs yet runs the block on the caller.
    std::promise<void> running;
    main_->async([&running] { running.set_value(); });
    running.get_future().wait();
    // Messages to the main application land in app_, whose recorder appCalls() reads.
    xpc_->connectedProxy = app_;
    session_->globalStatusWithConnectionErrorAnswer.answerWith(kEvent);
    ipInfo_->dictionaryAnswer.answerWith(
        Dictionary{{"current", Dictionary{{"ip", "203.0.113.7"}}}});
  }

  // The transitions are released while the main thread still runs, then the thread is stopped and
  // joined. The localization tables are cleared last, because the bundle directory they were
  // loaded from goes away with this fixture.
  void TearDown() override {
    transitions_.reset();
    main_->stop();
    mainThread_.join();
    common::Localization::setTables(nullptr);
  }

  // Made with the kill switch's reply already in, unless `answerKillSwitch` is false.
  void start(bool answerKillSwitch = true) {
    // The alert factory builds each FakeAlert with alertAnswer_ as it stands at that moment and
    // keeps it in alerts_, so a test sets the answer before triggering the action that shows the
    // alert.
    transitions_ = VpnSessionManagerTransitions::create(
        ipInfo_, ypmUrl_, killSwitch_, timeline_, xpc_, notifications_, logger_, toaster_,
        [this] {
          auto alert = std::make_shared<fakes::FakeAlert>(alertAnswer_);
          alerts_.push_back(alert);
          return std::make_unique<KeptAlert>(alert);
        },
        main_);
    transitions_->setStatusBarController(statusBar_);
    // Completing the first pending kill switch state request lets the queued reports go on; tests
    // that pass false complete it later, or never, to see what happens while the reports wait.
    if (answerKillSwitch) {
      ASSERT_TRUE(killSwitch_->stateAnswer.completeNext(false, false, false, std::nullopt));
    }
  }

  // Waits until the queued operations and what they handed to the main queue have run.
  void settle() {
    // Work can pass from the main queue to the transitions' queue and back again more than once,
    // so three rounds each flush the main queue with an empty sync and then wait for the operation
    // queue. A final sync runs what the last operations posted.
    for (int round = 0; round < 3; ++round) {
      main_->sync([] {});
      transitions_->queue()->waitUntilAllOperationsAreFinished();
    }
    main_->sync([] {});
  }

  Strings notificationCalls() const {
    // Tidying the prompts runs on the main queue, beside the queue's own steps.
    return describe(notifications_->recorder.calls(), {"closeNetworkChanged"});
  }
  Strings menuCalls() const { return describe(statusBar_->recorder.calls()); }
  // vpnGlobalStatusChanged is left out because tests count it separately and compare its states
  // through eventStates().
  Strings appCalls() const { return describe(app_->recorder.calls(), {"vpnGlobalStatusChanged"}); }
  // The third argument of each status-event request made to the fake session manager, as text such
  // as "connected" or "error", in request order.
  Strings eventStates() const {
    Strings states;
    for (const auto& call : session_->recorder.calls("globalStatusWithConnectionError")) {
      states.push_back(call.arguments.at(2).description());
    }
    return states;
  }

  platform::testing::TemporaryDirectory bundle_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::thread mainThread_;
  std::shared_ptr<fakes::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<fakes::FakeVpnConnectionIpInfo>();
  std::shared_ptr<fakes::FakeYPMURL> ypmUrl_ = std::make_shared<fakes::FakeYPMURL>();
  std::shared_ptr<fakes::FakeKillSwitch> killSwitch_ = std::make_shared<fakes::FakeKillSwitch>();
  std::shared_ptr<fakes::FakeMessagingTimeline> timeline_ =
      std::make_shared<fakes::FakeMessagingTimeline>();
  std::shared_ptr<fakes::FakeXpcListener> xpc_ = std::make_shared<fakes::FakeXpcListener>();
  std::shared_ptr<fakes::FakeHelperAppNotification> app_ =
      std::make_shared<fakes::FakeHelperAppNotification>();
  std::shared_ptr<fakes::FakeUserNotificationCenter> notifications_ =
      std::make_shared<fakes::FakeUserNotificationCenter>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<fakes::FakeToasterWindowController> toaster_ =
      std::make_shared<fakes::FakeToasterWindowController>();
  std::shared_ptr<fakes::FakeStatusBarController> statusBar_ =
      std::make_shared<fakes::FakeStatusBarController>();
  std::shared_ptr<fakes::FakeVpnSessionManager> session_ =
      std::make_shared<fakes::FakeVpnSessionManager>();
  // kFirstButtonReturn confirms the kill switch alert; kFirstButtonReturn + 1 is the second button
  // and cancels.
  std::int64_t alertAnswer_ = quillet::Alert::kFirstButtonReturn;
  std::vector<std::shared_ptr<fakes::FakeAlert>> alerts_;
  std::shared_ptr<VpnSessionManagerTransitions> transitions_;
};

enum class Step { connecting, reconnecting, connected, disconnecting, disconnected };

// Each row sets whether the kill switch blocks, whether the main application is in the foreground
// and whether the session counts as connected. It then reports one step with berlin() and the
// row's reason, settles, and compares the notifications, menu calls, app calls and status events.
// Disconnecting rows expect no app call and no status event.
TEST_F(TransitionsTest, EachReportGivesItsNotificationMenuStateCallbacksAndEvent) {
  struct Case {
    Step step;
    std::optional<std::int32_t> reason;
    bool killSwitchActive;
    bool foreground;
    Strings notifications;
    Strings menu;
    Strings app;  // besides the status event, which vpnGlobalStatusChanged carries
    Strings events;
  };
  const std::string place = "Germany, Berlin";
  const Strings reconnectingMenu = {"transitionReconnecting:0"};
  const Strings reconnectingMenuKs = {"transitionReconnecting:1"};
  const Strings connectedMenu = {"transitionConnected:(null)"};
  const Strings disconnectedMenu = {"transitionDisconnected:" + place + ":0"};
  const Strings disconnectedMenuKs = {"transitionDisconnected:" + place + ":1"};
  const std::string connectedVia = "notifyConnectedVia:" + place + ":203.0.113.7";
  // Some reconnecting rows: reason 7 with the kill switch active picks
  // notifyIpShuffleKillSwitchActive, reason 5 with it active and in the foreground picks
  // notifyReconnectingKillSwitchActive, and reason 5 without it picks notifyDisconnected only in
  // the background. Some connected rows: reasons 7, 132 and 131 announce the address only in the
  // background, and 131 shows the waiting notice there. The menu's last flag follows the kill
  // switch.
  const Case cases[] = {
      {Step::connecting,
       3,
       false,
       false,
       {},
       {"transitionConnecting:" + place},
       {},
       {"connecting"}},
      {Step::reconnecting,
       7,
       true,
       false,
       {"notifyIpShuffleKillSwitchActive", "evaluateConditionalNotifications:reconnecting"},
       reconnectingMenuKs,
       {},
       {"reconnecting"}},
      {Step::reconnecting,
       5,
       true,
       true,
       {"notifyReconnectingKillSwitchActive", "evaluateConditionalNotifications:reconnecting"},
       reconnectingMenuKs,
       {},
       {"reconnecting"}},
      {Step::reconnecting,
       7,
       false,
       true,
       {"notifyIpShuffle", "evaluateConditionalNotifications:reconnecting"},
       reconnectingMenu,
       {},
       {"reconnecting"}},
      {Step::reconnecting,
       2,
       false,
       false,
       {"evaluateConditionalNotifications:reconnecting"},
       reconnectingMenu,
       {},
       {"reconnecting"}},
      {Step::reconnecting,
       5,
       false,
       false,
       {"notifyDisconnected", "evaluateConditionalNotifications:reconnecting"},
       reconnectingMenu,
       {},
       {"reconnecting"}},
      {Step::reconnecting,
       5,
       false,
       true,
       {"evaluateConditionalNotifications:reconnecting"},
       reconnectingMenu,
       {},
       {"reconnecting"}},
      {Step::connected,
       7,
       false,
       false,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications", connectedVia,
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       7,
       false,
       true,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications",
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       0,
       false,
       false,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications",
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       2,
       true,
       false,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications",
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       132,
       false,
       false,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications", connectedVia,
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       131,
       false,
       false,
       {"closeDisconnectedKillSwitchActive", "notifyConnectedWaitingForIPAddress", connectedVia,
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::connected,
       131,
       false,
       true,
       {"closeDisconnectedKillSwitchActive", "removeVpnConnectionNotifications",
        "evaluateConditionalNotifications:connected"},
       connectedMenu,
       {"transitionConnected"},
       {"connected"}},
      {Step::disconnecting,
       1,
       false,
       false,
       {"evaluateConditionalNotifications:disconnecting"},
       {"transitionDisconnecting"},
       {},
       {}},
      {Step::disconnected,
       std::nullopt,
       true,
       false,
       {"removeVpnConnectionNotifications", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenuKs,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       2,
       true,
       false,
       {"removeVpnConnectionNotifications", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenuKs,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       132,
       false,
       false,
       {"removeVpnConnectionNotifications", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenu,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       134,
       false,
       false,
       {"removeVpnConnectionNotifications", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenu,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       4,
       false,
       true,
       {"notifyDisconnected", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenu,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       15,
       true,
       false,
       {"notifyDisconnectedKillSwitchActive", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenuKs,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       129,
       true,
       false,
       {"notifyDisconnected", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenuKs,
       {"transitionDisconnected"},
       {"disconnected"}},
      {Step::disconnected,
       15,
       false,
       true,
       {"removeVpnConnectionNotifications", "evaluateConditionalNotifications:disconnected"},
       disconnectedMenu,
       {"transitionDisconnected"},
       {"disconnected"}},
  };
  // One transitions object serves every row; only the recorders are cleared between rows.
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "step " << static_cast<int>(c.step) << " reason " << c.reason.value_or(-1)
                 << " kill switch " << c.killSwitchActive << " foreground " << c.foreground);
    killSwitch_->activeObservable().setValue(c.killSwitchActive);
    xpc_->mainAppInForegroundModeConnectedValue = c.foreground;
    // Only connected rows report the session as connected, which the connected step's address
    // follow-up needs before it announces anything.
    session_->connected().setValue(c.step == Step::connected);
    // disconnected() takes the optional reason itself; the other steps take a plain integer, so a
    // missing reason is passed to them as 0.
    const std::int32_t reason = c.reason.value_or(0);
    switch (c.step) {
      case Step::connecting:
        transitions_->connecting(*session_, reason, berlin());
        break;
      case Step::reconnecting:
        transitions_->reconnecting(*session_, reason, berlin());
        break;
      case Step::connected:
        transitions_->connected(*session_, reason, berlin(), nullptr);
        break;
      case Step::disconnecting:
        transitions_->disconnecting(*session_, reason);
        break;
      case Step::disconnected:
        transitions_->disconnected(*session_, c.reason, berlin());
        break;
    }
    settle();
    EXPECT_EQ(notificationCalls(), c.notifications);
    EXPECT_EQ(menuCalls(), c.menu);
    EXPECT_EQ(appCalls(), c.app);
    EXPECT_EQ(app_->recorder.count("vpnGlobalStatusChanged"), c.events.size());
    EXPECT_EQ(eventStates(), c.events);
    for (fakes::CallRecorder* recorder :
         {&notifications_->recorder, &statusBar_->recorder, &app_->recorder, &session_->recorder}) {
      recorder->clearCalls();
    }
  }
}

// A connect reported with only a list and reason 131 sends one status event at once. Once the held
// address lookup completes, a second "connected" event follows with the location found from the
// list, and the main application still hears transitionConnected only once.
TEST_F(TransitionsTest, ConnectedFollowUpFindsTheLocationOrStopsWhenNoLongerConnected) {
  start();
  const auto list = std::make_shared<quillet::HLCLocationList>(
      std::vector<std::shared_ptr<const HLCLocation>>{berlin()});
  // The location the fake IP info resolves from the list, standing in for the connect's missing
  // location.
  ipInfo_->locationWithLocationListValue = berlin();
  // Keeps the address dictionary request pending until completeNext, so the follow-up step can be
  // observed waiting.
  ipInfo_->dictionaryAnswer.hold();
  session_->connected().setValue(true);

  transitions_->connected(*session_, 131, nullptr, list);
  settle();
  EXPECT_EQ(eventStates(), Strings{"connected"});
  ASSERT_TRUE(ipInfo_->dictionaryAnswer.completeNext(std::nullopt));
  // The location found afterwards goes out as a status event of its own; without the
  // address dictionary the notification has no address.
  EXPECT_EQ(eventStates(), (Strings{"connected", "connected"}));
  EXPECT_EQ(app_->recorder.count("transitionConnected"), 1u);
  EXPECT_EQ(notifications_->recorder.calls("notifyConnectedVia").back().arguments,
            (PropertyValue::Array{"Germany, Berlin", PropertyValue()}));

  notifications_->recorder.clearCalls();
  // With neither a location nor a list, the waiting notice goes out. When the session is no longer
  // connected by the time the address arrives, the "connected via" announcement must not follow.
  transitions_->connected(*session_, 131, nullptr, nullptr);
  settle();
  session_->connected().setValue(false);
  ASSERT_TRUE(ipInfo_->dictionaryAnswer.completeNext(std::nullopt));
  EXPECT_EQ(notifications_->recorder.count("notifyConnectedVia"), 0u);
  EXPECT_EQ(notifications_->recorder.count("notifyConnectedWaitingForIPAddress"), 1u);
}

// On connect, an open toaster page whose p_elm is 109 is closed and the page the YPM answer names
// is opened in the messaging timeline. A page with p_elm 110 stays open, and an empty YPM answer
// opens nothing.
TEST_F(TransitionsTest, ConnectedOpensTheMessagingPageAndClosesAnObsoleteToaster) {
  start();
  toaster_->openUrl("https://example.net/page?p_elm=109&x=1");
  ypmUrl_->setAnswer(fakes::FakeYPMURL::kConnectedElement, {"https://example.net/connected", {}});
  session_->connected().setValue(true);
  transitions_->connected(*session_, 0, berlin(), nullptr);
  settle();
  EXPECT_EQ(toaster_->recorder.count("close"), 1u);
  EXPECT_EQ(describe(timeline_->recorder.calls()),
            Strings{"openUrl:https://example.net/connected"});

  // Another page stays; no address: nothing is opened.
  toaster_->openUrl("https://example.net/page?p_elm=110");
  ypmUrl_->setAnswer(fakes::FakeYPMURL::kConnectedElement, {});
  // A connecting report without a location must name the optimal location in the menu, using the
  // localized "Optimal location".
  transitions_->connecting(*session_, 3, nullptr);
  settle();
  transitions_->connected(*session_, 0, berlin(), nullptr);
  settle();
  EXPECT_EQ(toaster_->recorder.count("close"), 1u);
  EXPECT_EQ(timeline_->recorder.count("openUrl"), 1u);
  EXPECT_EQ(statusBar_->recorder.calls("transitionConnecting").back().arguments,
            PropertyValue::Array{"Optimal location"});
}

// A failed connect and an authorization error each reach the main application through
// notifyError:status:, with codes 9150 and 9154, and each adds an "error" status event. The failed
// connect is first shown as a quiet disconnect, so the events read disconnected, error, error.
TEST_F(TransitionsTest, FailuresReachTheMainApplicationAsErrorsWithTheirEvent) {
  start();
  const platform::Error failure =
      quillet::HalcyraErrorDomain::make(quillet::HalcyraErrorDomain::kCaptivePortal);
  transitions_->connectFailed(*session_, 3, failure, berlin());
  transitions_->authorizationError(*session_, HLCAuthorizationResult{2}, berlin());
  settle();
  // The failed connect first shows a quiet disconnect.
  EXPECT_EQ(notificationCalls(), (Strings{"removeVpnConnectionNotifications",
                                          "evaluateConditionalNotifications:disconnected"}));
  EXPECT_EQ(eventStates(), (Strings{"disconnected", "error", "error"}));
  const auto errors = xpc_->recorder.calls("notifyError:status:");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].arguments.at(0).find("code")->asInteger(), 9150);
  EXPECT_EQ(errors[1].arguments.at(0).find("code")->asInteger(), 9154);
  EXPECT_EQ(errors[1].arguments.at(1), PropertyValue(kEvent));
  EXPECT_EQ(session_->recorder.calls("globalStatusWithConnectionError")[2]
                .arguments.at(0)
                .find("code")
                ->asInteger(),
            9154);
}

// Builds the error without any transitions object. The row's limit and platforms shape the
// parameters: result 2 reports the limit, or 1 when it is missing. Result 5 maps "ios" to "iOS"
// and "windows" to "Windows PC", matching the table written in SetUp. "Android" and "android" give
// one "Android", and "linux" is left out. Result 6 sets neither key.
TEST_F(TransitionsTest, AuthorizationErrorCarriesItsCodeAndParameters) {
  using Array = PropertyValue::Array;
  struct Case {
    std::int32_t result;
    std::optional<std::int64_t> limit;
    Strings platforms;
    PropertyValue code;
    PropertyValue parameters;
  };
  const Case cases[] = {
      {2, std::nullopt, {}, "connectionLimitReached", Dictionary{{"connectionLimit", 1}}},
      {2, 5, {}, "connectionLimitReached", Dictionary{{"connectionLimit", 5}}},
      {3, 5, {"ios"}, "dataLimitReached", {}},
      {4, std::nullopt, {}, "vpnNameBanned", {}},
      {5, std::nullopt, {}, "platformNotAllowed", Dictionary{{"platform", Array{}}}},
      {5,
       std::nullopt,
       {"ios", "linux", "windows", "Android", "android"},
       "platformNotAllowed",
       Dictionary{{"platform", Array{"iOS", "Windows PC", "Android"}}}},
      {7, std::nullopt, {}, "authorizationFailed", {}},
      {8, std::nullopt, {}, "locationNotAllowed", {}},
      {6, std::nullopt, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result);
    const platform::Error error = VpnSessionManagerTransitions::authorizationError(
        HLCAuthorizationResult{c.result}, c.limit, c.platforms);
    EXPECT_EQ(error.domain, "com.korvel.osx.halcyra.error");
    EXPECT_EQ(error.code, 9154);
    // A missing key reads as a null PropertyValue, which is what the {} fields of the rows compare
    // against.
    const auto value = [&](const char* key) {
      const auto entry = error.userInfo.find(key);
      return entry == error.userInfo.end() ? PropertyValue() : entry->second;
    };
    EXPECT_EQ(value("lastErrorCode"), c.code);
    EXPECT_EQ(value("lastErrorParameters"), c.parameters);
  }
}

// A state that a later one replaced while the reports waited is no news: only the last
// is shown (the agent's start-up state, for one, is not told after the first connect).
TEST_F(TransitionsTest, ReportsWaitForTheKillSwitchReplyAndOnlyTheLastStateIsShown) {
  // Four reports wait behind the kill switch request; 9 s is still inside the 10-second wait, so
  // the queue stays suspended and the menu is untouched.
  start(/*answerKillSwitch=*/false);
  transitions_->disconnected(*session_, 9, nullptr);
  transitions_->connecting(*session_, 129, nullptr);
  transitions_->disconnecting(*session_, 1);
  transitions_->disconnected(*session_, 15, berlin());
  clock_->advance(9s);
  main_->sync([] {});
  EXPECT_TRUE(transitions_->queue()->isSuspended());
  EXPECT_TRUE(statusBar_->recorder.calls().empty());

  // The reply says the kill switch blocks traffic: the disconnect is shown with it.
  killSwitch_->activeObservable().setValue(true);
  // The reply comes after all four reports; only the last disconnected report, with reason 15,
  // reaches the menu, the app and the notifications, and it shows the block.
  ASSERT_TRUE(killSwitch_->stateAnswer.completeNext(true, true, false, std::nullopt));
  settle();
  EXPECT_EQ(menuCalls(), (Strings{"transitionDisconnected:Germany, Berlin:1"}));
  EXPECT_EQ(app_->recorder.count("transitionConnecting"), 0u);
  EXPECT_EQ(app_->recorder.count("transitionDisconnecting"), 0u);
  EXPECT_EQ(app_->recorder.count("transitionDisconnected"), 1u);
  EXPECT_EQ(notifications_->recorder.count("notifyDisconnectedKillSwitchActive"), 1u);

  // The clock now stands 11 s after start, past the 10-second wait, yet nothing is logged because
  // the reply came first.
  clock_->advance(2s);
  main_->sync([] {});
  EXPECT_TRUE(logger_->messages().empty());
}

// A main application hears the states reported after it connected, not one reported
// before: the agent's start-up state, held until the kill switch's reply, would reach a
// main application that connected meanwhile and asked to connect as if its connect ended.
TEST_F(TransitionsTest, AStateReachesOnlyTheMainApplicationsConnectedWhenItWasReported) {
  start(/*answerKillSwitch=*/false);
  // Reported before acceptedConnectionsValue becomes 1 and the proxy counts as accepted connection
  // 1. The menu and the status event still show this state, but the main application hears nothing
  // of it.
  transitions_->disconnected(*session_, 9, nullptr);
  xpc_->acceptedConnectionsValue = 1;
  xpc_->connectedProxyAcceptedAs = 1;
  ASSERT_TRUE(killSwitch_->stateAnswer.completeNext(false, false, false, std::nullopt));
  settle();
  EXPECT_EQ(menuCalls(), Strings{"transitionDisconnected:Optimal location:0"});
  EXPECT_EQ(eventStates(), Strings{"disconnected"});
  EXPECT_TRUE(app_->recorder.calls().empty());

  transitions_->connecting(*session_, 129, nullptr);
  settle();
  transitions_->connected(*session_, 129, nullptr, nullptr);
  settle();
  // Both later reports reach the main application; connecting has no app call of its own here, and
  // both count among the two status changes.
  EXPECT_EQ(appCalls(), Strings{"transitionConnected"});
  EXPECT_EQ(app_->recorder.count("vpnGlobalStatusChanged"), 2u);
}

TEST_F(TransitionsTest, WithoutKillSwitchReplyReportsRunAfterTenSecondsAndALateReplyIsLogged) {
  start(/*answerKillSwitch=*/false);
  transitions_->connecting(*session_, 3, nullptr);
  // One millisecond short of the wait, the queue must still be suspended; the next millisecond
  // releases it and logs kStateWaitExpired.
  clock_->advance(10s - 1ms);
  main_->sync([] {});
  EXPECT_TRUE(transitions_->queue()->isSuspended());

  clock_->advance(1ms);
  settle();
  EXPECT_EQ(menuCalls(), Strings{"transitionConnecting:Optimal location"});
  EXPECT_EQ(logger_->messages(), Strings{VpnSessionManagerTransitions::kStateWaitExpired});

  // A reply that arrives after the wait expired, here carrying an error, is only logged as late.
  ASSERT_TRUE(
      killSwitch_->stateAnswer.completeNext(false, false, false, platform::Error{"test", 1}));
  EXPECT_EQ(logger_->messages(), (Strings{VpnSessionManagerTransitions::kStateWaitExpired,
                                          VpnSessionManagerTransitions::kStateArrivedLate}));
}

// The notification's action opens a confirmation alert. Cancelling leaves the kill switch alone.
// Confirming with a failed switch-off sends no setting change and no new disconnect. Confirming
// with a successful switch-off shows the disconnect again without the block and tells the main
// application the new kill switch setting.
TEST_F(TransitionsTest, DisablingTheKillSwitchFromTheNotificationShowsTheDisconnectAgain) {
  start();
  killSwitch_->activeObservable().setValue(true);
  transitions_->disconnected(*session_, 15, berlin());
  settle();
  auto disable = notifications_->latestActions("notifyDisconnectedKillSwitchActive");
  ASSERT_EQ(disable.size(), 1u);

  // Cancel: nothing changes.
  alertAnswer_ = quillet::Alert::kFirstButtonReturn + 1;
  disable.front()();
  settle();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(
      describe(alerts_[0]->recorder.calls()),
      (Strings{"setAlertStyle:2", "setMessageText:Are you sure?",
               "setInformativeText:DisableKillSwitchAlertText",
               "addButtonWithTitle:DisableKillSwitch", "addButtonWithTitle:Cancel", "runModal"}));
  EXPECT_EQ(killSwitch_->recorder.count("setWithEnabled"), 0u);

  // A failed switch-off changes nothing further.
  alertAnswer_ = quillet::Alert::kFirstButtonReturn;
  disable.front()();
  settle();
  ASSERT_TRUE(killSwitch_->setWithEnabledAnswer.completeNext(platform::Error{"test", 1}));
  settle();
  EXPECT_EQ(app_->recorder.count("userSettingChanged"), 0u);
  EXPECT_EQ(app_->recorder.count("transitionDisconnected"), 1u);

  // Confirmed and switched off: the disconnect is shown again, now without the block.
  notifications_->recorder.clearCalls();
  disable.front()();
  settle();
  // The expected arguments are taken as recorded; the reply to this request is completed only
  // after the observable says the block is gone.
  EXPECT_EQ(describe(killSwitch_->recorder.calls("setWithEnabled")).back(), "setWithEnabled:0:0:1");
  killSwitch_->activeObservable().setValue(false);
  ASSERT_TRUE(killSwitch_->setWithEnabledAnswer.completeNext(std::nullopt));
  settle();
  EXPECT_EQ(notificationCalls(),
            (Strings{"notifyDisconnected", "evaluateConditionalNotifications:disconnected"}));
  EXPECT_EQ(menuCalls().back(), "transitionDisconnected:Germany, Berlin:0");
  EXPECT_EQ(app_->recorder.calls("userSettingChanged").back().arguments,
            (PropertyValue::Array{
                Dictionary{{"KillSwitch", "{\"enabled\": false, \"blockAllTraffic\": false}"}}}));
}

// While the session is connected the call does nothing, not even a location query. Once
// disconnected it closes the kill switch notice, shows the manager's current location in the menu
// without the block and sends one status event, with no other app call.
TEST_F(TransitionsTest, KillSwitchDisabledWhileDisconnectedShowsThePlainDisconnect) {
  start();
  session_->currentLocationAnswer.answerWith(berlin(), nullptr);
  session_->connected().setValue(true);
  transitions_->disconnectedKillSwitchDisabledWithVpnSessionManager(*session_);
  settle();
  EXPECT_TRUE(notificationCalls().empty());
  EXPECT_EQ(session_->recorder.count("currentLocation"), 0u);

  session_->connected().setValue(false);
  transitions_->disconnectedKillSwitchDisabledWithVpnSessionManager(*session_);
  settle();
  EXPECT_EQ(notificationCalls(), Strings{"closeDisconnectedKillSwitchActive"});
  EXPECT_EQ(menuCalls(), Strings{"transitionDisconnected:Germany, Berlin:0"});
  EXPECT_EQ(eventStates(), Strings{"disconnected"});
  EXPECT_TRUE(appCalls().empty());
  EXPECT_EQ(app_->recorder.count("vpnGlobalStatusChanged"), 1u);
}

// The agent's own session manager is shared, and may end while a report's later steps
// still wait: on the main queue, for an answer or for the kill switch. Each such step
// ends without it then.
TEST_F(TransitionsTest, LaterStepsOfAReportEndOnceTheSharedSessionManagerIsGone) {
  using Manager = quillet::VpnSessionManagerProtocol;
  struct Case {
    const char* name;
    // The manager's state, such that the waiting step would show something.
    bool connected;
    // Reports to the manager, runs the report up to the step that waits and returns what
    // lets that step go.
    std::function<std::function<void()>(Manager& manager)> hold;
    // What the main application still hears of.
    Strings app;
  };
  std::optional<QueueGate> gate;
  // Shuts the main queue behind a gate, reports, then waits for the operation queue, so the
  // report's main-queue step sits behind the gate; the returned function opens it.
  const auto holdMainQueue = [&](const std::function<void()>& report) {
    gate.emplace(*main_);
    report();
    transitions_->queue()->waitUntilAllOperationsAreFinished();
    return [&] { gate->open(); };
  };
  const Case cases[] = {
      {"the menu bar after a disconnect",
       false,
       [&](Manager& manager) {
         return holdMainQueue([&] { transitions_->disconnected(manager, 128, berlin()); });
       },
       {}},
      {"the address after a connect",
       true,
       [&](Manager& manager) {
         // Keeps the address lookup pending, so the connected report's follow-up waits on the
         // answer.
         ipInfo_->dictionaryAnswer.hold();
         transitions_->connected(manager, 131, berlin(), nullptr);
         settle();
         return std::function<void()>([&] {
           ipInfo_->dictionaryAnswer.completeNext(
               Dictionary{{"current", Dictionary{{"ip", "203.0.113.7"}}}});
         });
       },
       {}},
      {"the disconnect shown again once the kill switch is off",
       false,
       [&](Manager& manager) {
         killSwitch_->activeObservable().setValue(true);
         transitions_->disconnected(manager, 15, berlin());
         settle();
         // Runs the notification's disable action; alertAnswer_ still confirms, so a switch-off
         // request is left pending for the returned function to complete.
         notifications_->latestActions("notifyDisconnectedKillSwitchActive").at(0)();
         settle();
         killSwitch_->activeObservable().setValue(false);
         return std::function<void()>(
             [&] { killSwitch_->setWithEnabledAnswer.completeNext(std::nullopt); });
       },
       // The switch-off itself still reaches the main application.
       {"userSettingChanged:" +
        PropertyValue(Dictionary{{VpnSessionManagerTransitions::kKillSwitchSettingKey,
                                  VpnSessionManagerTransitions::kKillSwitchOffSetting}})
            .description()}},
      {"the menu bar after the kill switch was disabled",
       false,
       [&](Manager& manager) {
         return holdMainQueue(
             [&] { transitions_->disconnectedKillSwitchDisabledWithVpnSessionManager(manager); });
       },
       {}},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connection = std::make_shared<fakes::FakeVpnConnection>();
    connection->ipInfoValue = ipInfo_;
    connection->killSwitchValue = killSwitch_;
    connection->currentLocationAnswer.answerWith(berlin(), nullptr);
    connection->connected().setValue(c.connected);
    // Each row gets its own defaults file and fake neighbours; only the logger, the main queue and
    // the transitions' own fakes are shared with the fixture.
    platform::testing::TemporaryDirectory folder;
    auto manager = quillet::session::VpnSessionManager::create(
        {.captivePortal = std::make_shared<fakes::FakeCaptivePortal>(),
         .defaults = platform::UserDefaults::createWithPath(folder / "suite.plist"),
         .delegate = std::make_shared<fakes::FakeVpnSessionManagerStateChanged>(),
         .logger = logger_,
         .hlcManagerv4 = std::make_shared<fakes::FakeHLCManagerv4>(),
         .vpnConnection = connection,
         .wifiTracker = std::make_shared<fakes::FakeWiFiTracker>(),
         .eventsCounter = std::make_shared<fakes::FakeEventsCounter>(),
         .mainQueue = main_,
         .captivePortalConnectTimerQueue = platform::DispatchQueue::createDriven("timer", clock_)});
    // Recorders are cleared after the hold, so only what happens once the manager is gone is
    // checked.
    const std::function<void()> release = c.hold(*manager);
    statusBar_->recorder.clearCalls();
    notifications_->recorder.clearCalls();
    app_->recorder.clearCalls();

    // The manager is dropped before the held step is released, so that step finds it gone.
    manager.reset();
    release();
    settle();
    EXPECT_EQ(menuCalls(), Strings{});
    EXPECT_EQ(notifications_->recorder.count("notifyConnectedVia"), 0u);
    EXPECT_EQ(appCalls(), c.app);
    // Destroys the gate, opening it if a row left it shut, so the next row's emplace starts with a
    // fresh gate.
    gate.reset();
  }
}

}  // namespace
