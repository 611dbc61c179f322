/*
 * Tests UserNotificationCenter: how each notify method builds its notification, the removal that
 * comes before each delivery, time limits, answers to buttons, the disabled switches, stored and
 * remote settings, and the two self-tests. The fixture backs the centre with a temporary English
 * bundle, a user-defaults file in a temporary home, a fake Herrik, and a fake XPC listener whose
 * connected proxy is a fake helper app that answers each removal at once unless a test holds the
 * answer. Time runs on a virtual clock, the main queue is drained by the test, and sleeps are
 * recorded instead of waited out. After posting, tests call waitUntilIdle before they read the
 * app's recorded calls or the centre's alert records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "common/localization/Localization.h"
#include "common/localization/StringTables.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/notifications/UserNotificationCenter.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::notifications {
namespace {

using ::testing::ElementsAre;
using Center = UserNotificationCenter;
using Dictionary = platform::PropertyValue::Dictionary;
using Note = common::SecureUserNotification;
using namespace std::chrono_literals;

// Actions that count their runs and note their order.
class ActionLog {
 public:
  // Each action appends its name under the mutex, because the centre may run actions on its own
  // queue while the test reads runs.
  Center::Action action(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      runs_.push_back(name);
    };
  }
  std::vector<std::string> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> runs_;
};

// Builds the notification an answer carries. The activation types used below are 1 for a contents
// click, 2 for the action button and 3 for a reply; the default means none.
Note answer(const char* identifier, std::int64_t activationType = Note::kActivationNone) {
  Note note = Note::withIdentifier(identifier);
  note.activationType = activationType;
  return note;
}

// The centre with a main application that answers every removal at once, the main queue
// driven by the test and time on a virtual clock.
class UserNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = std::filesystem::path(bundle_.path()) / "Resources/en.lproj";
    std::filesystem::create_directories(folder);
    // Keys missing from these tables come back unchanged, which is why most expected titles below
    // are raw keys. "Preferences" appears in both files, and the trusted-network row expects the
    // MainMenu text, so that table decides its title.
    std::ofstream(folder / "Localizable.strings")
        << "\"SystemNotificationConnectedMsgLocation\" = \"Connected to %@\";"
           "\"SystemNotificationPublicIPAddress\" = \"Public IP %@\";"
           "\"SystemNotificationNetworkTrusted\" = \"%@ is trusted\";"
           "\"SystemNotificationNetworkNonTrusted\" = \"%@ is not trusted\";"
           "\"Preferences\" = \"Wrong table\";";
    std::ofstream(folder / "MainMenu.strings") << "\"Preferences\" = \"Settings…\";";
    common::Localization::setTables(std::make_shared<common::StringTables>(
        platform::Bundle::load(bundle_.path()), std::vector<std::string>{"en"}));
    // The app answers each removal at once, so deliveries go out without a test step in between;
    // tests that need the gap call hold instead.
    app_->removeOldNotificationsWithIdentifierAnswer.answerWith();
    xpc_->connectedProxy = app_;
    center_ = Center::create({.defaults = defaults_,
                              .installTime = {},
                              .herrik = herrik_,
                              .updater = nullptr,
                              .xpcListener = xpc_,
                              .logger = logger_,
                              .mainQueue = main_,
                              .sleep = [this](std::chrono::seconds pause) {
                                std::lock_guard lock(pausesMutex_);
                                pauses_.push_back(pause);
                              }});
  }

  void TearDown() override { common::Localization::setTables(nullptr); }

  // Lets time pass and runs what the main queue and "Bellwick" then have to do.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
    center_->waitUntilIdle();
  }

  std::vector<std::string> identifiersSent(std::string_view call) const {
    std::vector<std::string> identifiers;
    for (const auto& recorded : app_->recorder.calls(call)) {
      const auto* text = recorded.arguments.at(0).asString();
      identifiers.push_back(text ? *text : "<none>");
    }
    return identifiers;
  }

  platform::testing::TemporaryDirectory bundle_;
  platform::testing::TemporaryDirectory home_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(home_.path() + "/suite.plist");
  std::shared_ptr<testing::FakeHerrik> herrik_ = std::make_shared<testing::FakeHerrik>();
  std::shared_ptr<testing::FakeXpcListener> xpc_ = std::make_shared<testing::FakeXpcListener>();
  std::shared_ptr<testing::FakeHelperAppNotification> app_ =
      std::make_shared<testing::FakeHelperAppNotification>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::mutex pausesMutex_;
  std::vector<std::chrono::seconds> pauses_;
  ActionLog actions_;
  std::shared_ptr<Center> center_;
};

TEST_F(UserNotificationCenterTest, CatalogueBuildsEachNotificationAndKeepsRecordsOnlyForButtons) {
  struct Row {
    std::function<void(Center&)> post;
    const char* identifier;
    const char* title;
    std::optional<std::string> subtitle;
    const char* informativeText;
    std::optional<std::string> actionButtonTitle;
    std::optional<std::string> otherButtonTitle;
  };
  // One row per notify method, with the texts the app must receive. A row with an action button
  // title must also leave an alert record; rows without one must not.
  const std::vector<Row> rows = {
      {[](Center& c) { c.notifyConnectedVia("Prague", std::string("203.0.113.9")); },
       "vpnconnection.connected",
       "SystemNotificationConnected",
       "Public IP 203.0.113.9",
       "Connected to Prague",
       {},
       {}},
      {[](Center& c) { c.notifyConnectedVia("Prague", std::nullopt); },
       "vpnconnection.connected",
       "SystemNotificationConnected",
       {},
       "Connected to Prague",
       {},
       {}},
      {[](Center& c) { c.notifyConnectedWaitingForIPAddress(); },
       "vpnconnection.waitingForIPAddress",
       "SystemNotificationConnected",
       {},
       "SystemNotificationWaitingForIPAddress",
       {},
       {}},
      {[](Center& c) { c.notifyIpShuffle(); },
       "vpnconnection.ipShuffle",
       "SystemNotificationIPShuffle",
       {},
       "SystemNotificationRandomizingIpAddress",
       {},
       {}},
      {[](Center& c) { c.notifyIpShuffleKillSwitchActive(); },
       "vpnconnection.ipShuffleKillSwitchActive",
       "SystemNotificationIPShuffleKillSwitchActive",
       {},
       "SystemNotificationBlockingInternetWhileIPShuffle",
       {},
       {}},
      {[](Center& c) { c.notifyReconnectingKillSwitchActive(); },
       "vpnconnection.connectionLostKillSwitchActive",
       "SystemNotificationKillSwitchActive",
       {},
       "SystemNotificationBlockingInternetWhileReconnecting",
       {},
       {}},
      {[](Center& c) { c.notifyDisconnected(); },
       "vpnconnection.disconnected",
       "SystemNotificationDisconnectedTitle",
       {},
       "SystemNotificationDisconnectedMsg",
       {},
       {}},
      {[](Center& c) { c.notifyEnableConnectionRulesWithEnableAction([] {}); },
       "vpnconnection.enableConnectionRules",
       "AutoconnectTitle",
       {},
       "AutoconnectDetail",
       "AutoConnect",
       {}},
      {[](Center& c) { c.notifyDisconnectedKillSwitchActive([] {}); },
       "vpnconnection.disconnectedKillSwitchActive",
       "SystemNotificationKillSwitchActive",
       {},
       "SystemNotificationInternetBlockedUntilVPNConnects",
       "DisableKillSwitch",
       {}},
      {[](Center& c) {
         // The trusted-network notification takes a connect action and a preferences action; its
         // other button is titled from MainMenu.strings.
         c.notifyTrustedNetworkWithSsid(
             "Home", [] {}, [] {});
       },
       "vpnconnection.disconnectedTrustedNetwork",
       "SystemNotificationDisconnectedTitle",
       {},
       "Home is trusted",
       "TurnVpnOn",
       "Settings…"},
      {[](Center& c) {
         c.notifyNontrustedNetworkWithSsid(
             "Cafe", [] {}, [] {});
       },
       "vpnconnection.nontrustedNetwork",
       "SystemNotificationSecuringConnection",
       {},
       "Cafe is not trusted",
       "TurnVpnOff",
       {}},
      {[](Center& c) { c.notifyNetworkChangedWithConnectAction([] {}); },
       "vpnconnection.networkChanged",
       "SystemNotificationNetworkChangedTitle",
       {},
       "SystemNotificationNetworkChangedSubtitle",
       "TurnVpnOn",
       {}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.identifier);
    // Posts go out one at a time, so after the i-th post exactly i + 1 notifications have been
    // sent and the newest is the one to check.
    rows[i].post(*center_);
    center_->waitUntilIdle();
    const auto sent = app_->deliveredNotificationsSent();
    ASSERT_EQ(sent.size(), i + 1);
    const Note& note = sent.back();
    EXPECT_EQ(note.identifier, row.identifier);
    EXPECT_EQ(note.title, row.title);
    EXPECT_EQ(note.subtitle, row.subtitle);
    EXPECT_EQ(note.informativeText, row.informativeText);
    EXPECT_EQ(note.actionButtonTitle, row.actionButtonTitle);
    EXPECT_EQ(note.otherButtonTitle, row.otherButtonTitle);
    EXPECT_EQ(note.hasActionButton, row.actionButtonTitle.has_value());
    // None of the catalogue entries sets a sound, a delivery date or additional actions.
    EXPECT_FALSE(note.soundName || note.deliveryDate || note.additionalActions);
    const auto alerts = center_->alerts();
    // A record counts as this row's only if it is the newest and carries this identifier, since
    // earlier rows may have left records of their own.
    const bool recorded =
        !alerts.empty() && alerts.back().notification.identifier == row.identifier;
    EXPECT_EQ(recorded, row.actionButtonTitle.has_value());
  }
}

TEST_F(UserNotificationCenterTest,
       DeliveryRemovesOlderOnesFirstAndTheTimeLimitClosesThroughTheSameProxy) {
  // With the removal answer held, the delivery must wait: only the removal of older
  // "vpnconnection" notifications (identifier, group, false) has been sent.
  app_->removeOldNotificationsWithIdentifierAnswer.hold();
  center_->notifyNetworkChangedWithConnectAction(actions_.action("connect"));
  EXPECT_THAT(app_->recorder.names(), ElementsAre("removeOldNotificationsWithIdentifier"));
  EXPECT_EQ(
      app_->recorder.calls("removeOldNotificationsWithIdentifier").front().arguments,
      (platform::PropertyValue::Array{"vpnconnection.networkChanged", "vpnconnection", false}));
  ASSERT_TRUE(app_->removeOldNotificationsWithIdentifierAnswer.completeNext());
  center_->waitUntilIdle();
  EXPECT_THAT(app_->recorder.names(),
              ElementsAre("removeOldNotificationsWithIdentifier", "deliverNotification"));

  // The network-changed notification closes after 8 s: nothing is removed at 7 s, and the removal
  // goes out at 8 s.
  advance(7s);
  EXPECT_EQ(app_->recorder.count("removeDeliveredNotification"), 0u);
  advance(1s);
  EXPECT_THAT(identifiersSent("removeDeliveredNotification"),
              ElementsAre("vpnconnection.networkChanged"));
  // The close dropped the record: a later answer or close finds nothing to rerun.
  EXPECT_TRUE(center_->alerts().empty());
  center_->didActivateNotification(answer("vpnconnection.networkChanged", 2));
  center_->closeNetworkChanged();
  center_->waitUntilIdle();
  EXPECT_TRUE(actions_.runs().empty());
  // The close after the time limit sends no second removal, since no record is left.
  EXPECT_EQ(app_->recorder.count("removeDeliveredNotification"), 1u);
}

TEST_F(UserNotificationCenterTest,
       TimeLimitsAreThirtySecondsForConnectionRulesAndNoneForKillSwitch) {
  center_->notifyEnableConnectionRulesWithEnableAction(actions_.action("enable"));
  center_->notifyDisconnectedKillSwitchActive(actions_.action("disable"));
  // The connection-rules notice closes at 30 s; the kill-switch notice has no limit and stays
  // recorded even after an hour.
  advance(29s);
  EXPECT_EQ(center_->alerts().size(), 2u);
  advance(1s);
  EXPECT_THAT(identifiersSent("removeDeliveredNotification"),
              ElementsAre("vpnconnection.enableConnectionRules"));
  advance(1h);
  EXPECT_EQ(center_->alerts().size(), 1u);
  // An explicit close removes the kill-switch notice and drops its record without running either
  // action.
  center_->closeDisconnectedKillSwitchActive();
  center_->waitUntilIdle();
  EXPECT_THAT(identifiersSent("removeDeliveredNotification"),
              ElementsAre("vpnconnection.enableConnectionRules",
                          "vpnconnection.disconnectedKillSwitchActive"));
  EXPECT_TRUE(actions_.runs().empty());
}

TEST_F(UserNotificationCenterTest, AnswersRunTheMatchingActionOnce) {
  struct Case {
    const char* name;
    bool trusted;
    std::function<void(Center&, const char*)> answer;
    std::vector<std::string> runs;
  };
  // Nontrusted: a contents click or a dismissal runs the dismiss action, and the action button
  // runs disconnect. Trusted: a contents click runs nothing, a reply counts as the action button
  // and runs connect, and a dismissal runs preferences.
  const std::vector<Case> cases = {
      {"nontrusted contents click",
       false,
       [](Center& c, const char* id) { c.didActivateNotification(answer(id, 1)); },
       {"dismiss"}},
      {"nontrusted action button",
       false,
       [](Center& c, const char* id) { c.didActivateNotification(answer(id, 2)); },
       {"disconnect"}},
      {"nontrusted other button",
       false,
       [](Center& c, const char* id) { c.didDismissNotification(answer(id)); },
       {"dismiss"}},
      {"trusted contents click",
       true,
       [](Center& c, const char* id) { c.didActivateNotification(answer(id, 1)); },
       {}},
      {"trusted reply counts as action",
       true,
       [](Center& c, const char* id) { c.didActivateNotification(answer(id, 3)); },
       {"connect"}},
      {"trusted other button",
       true,
       [](Center& c, const char* id) { c.didDismissNotification(answer(id)); },
       {"preferences"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ActionLog log;
    const char* id = test.trusted ? Center::kTrustedNetwork : Center::kNontrustedNetwork;
    if (test.trusted) {
      center_->notifyTrustedNetworkWithSsid("Home", log.action("connect"),
                                            log.action("preferences"));
    } else {
      center_->notifyNontrustedNetworkWithSsid("Cafe", log.action("disconnect"),
                                               log.action("dismiss"));
    }
    center_->waitUntilIdle();
    // Each answer arrives twice; the first removes the record, so the second finds nothing and
    // each action runs at most once.
    test.answer(*center_, id);
    test.answer(*center_, id);
    center_->waitUntilIdle();
    EXPECT_EQ(log.runs(), test.runs);
    EXPECT_TRUE(center_->alerts().empty());
  }
}

TEST_F(UserNotificationCenterTest, AnAnswerRunsEveryRecordOfItsIdentifierOldestFirstAndNoOther) {
  center_->notifyNetworkChangedWithConnectAction(actions_.action("first"));
  advance(3s);
  center_->notifyNetworkChangedWithConnectAction(actions_.action("second"));
  center_->notifyDisconnectedKillSwitchActive(actions_.action("disable"));
  center_->waitUntilIdle();

  // An unknown identifier and a note without one match no record, so all three stay.
  center_->didActivateNotification(answer("vpnconnection.unknown", 2));
  center_->didActivateNotification(Note{});
  center_->waitUntilIdle();
  EXPECT_EQ(center_->alerts().size(), 3u);

  // Both network-changed records run, oldest first, and the kill-switch record is left alone.
  center_->didActivateNotification(answer(Center::kNetworkChanged, 2));
  center_->waitUntilIdle();
  EXPECT_THAT(actions_.runs(), ElementsAre("first", "second"));
  const auto left = center_->alerts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].notification.identifier, Center::kDisconnectedKillSwitchActive);
  // The first one's time limit then finds nothing to close.
  advance(5s);
  EXPECT_EQ(app_->recorder.count("removeDeliveredNotification"), 0u);
}

TEST_F(UserNotificationCenterTest, DisabledOrRemotelySwitchedOffDeliversNothing) {
  struct Case {
    const char* name;
    std::optional<platform::PropertyValue> disabledSetting;
    std::optional<platform::PropertyValue> remoteEnabled;
    bool delivers;
  };
  // A true disabled setting or a remote "enabled" of false stops every delivery. A text "false" is
  // not a bool and is ignored, and a remote true lets deliveries through.
  const std::vector<Case> cases = {
      {"nothing set", {}, {}, true},
      {"disabled setting", true, {}, false},
      {"remote enabled false", {}, false, false},
      {"remote enabled as text", {}, platform::PropertyValue("false"), true},
      {"remote enabled true", false, true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.disabledSetting) {
      defaults_->setObject(*test.disabledSetting, Center::kNotificationsDisabledKey);
    } else {
      defaults_->removeObjectForKey(Center::kNotificationsDisabledKey);
    }
    herrik_->setProperties(
        test.remoteEnabled
            ? std::optional<Dictionary>(Dictionary{
                  {"Common", Dictionary{{"UserNotifications",
                                         Dictionary{{"enabled", *test.remoteEnabled}}}}}})
            : std::nullopt);
    app_->recorder.clearCalls();
    bool completed = false;
    center_->notifyDisconnected();
    center_->notifyNetworkChangedWithConnectAction([] {});
    Note alert = Note::withIdentifier("vpnconnection.remote");
    center_->deliverAlert(alert, 5.0, nullptr, nullptr, nullptr, [&] { completed = true; });
    center_->waitUntilIdle();
    // When delivering, three notifications go out: disconnected, network changed and the alert.
    // Only network changed has an action button, so one record is kept, and the completion runs
    // only when the alert is delivered.
    EXPECT_EQ(app_->recorder.count("deliverNotification"), test.delivers ? 3u : 0u);
    EXPECT_EQ(completed, test.delivers);
    EXPECT_EQ(center_->alerts().size(), test.delivers ? 1u : 0u);
    // Answering clears the network-changed record so the next case starts with none.
    center_->didActivateNotification(answer(Center::kNetworkChanged, 2));
    center_->waitUntilIdle();
  }
  // Removals still reach the main application while delivery is off.
  defaults_->setObject(true, Center::kNotificationsDisabledKey);
  app_->recorder.clearCalls();
  center_->removeAllDeliveredNotifications();
  center_->removeVpnConnectionNotifications();
  EXPECT_THAT(app_->recorder.names(), ElementsAre("removeAllDeliveredNotifications",
                                                  "removeOldNotificationsWithIdentifier"));
  EXPECT_EQ(app_->recorder.calls("removeOldNotificationsWithIdentifier").front().arguments,
            (platform::PropertyValue::Array{platform::PropertyValue(), "vpnconnection", true}));
}

TEST_F(UserNotificationCenterTest, DeliverAlertKeepsButtonActionsAndClosesAfterItsTime) {
  bool completed = false;
  Note plain = Note::withIdentifier("vpnconnection.remote.plain");
  // This note has no action button, so its actions are dropped, no record is kept and its 10 s
  // limit closes nothing; the completion still runs.
  center_->deliverAlert(plain, 10.0, actions_.action("plain"), actions_.action("plain"), nullptr,
                        [&] { completed = true; });
  Note buttons = Note::withIdentifier("vpnconnection.remote.buttons");
  buttons.hasActionButton = true;
  // With an action button the record is kept, and without a time limit nothing closes it.
  center_->deliverAlert(buttons, std::nullopt, actions_.action("action"),
                        actions_.action("dismiss"), nullptr, nullptr);
  center_->waitUntilIdle();
  EXPECT_TRUE(completed);
  ASSERT_EQ(center_->alerts().size(), 1u);
  advance(10s);
  EXPECT_EQ(app_->recorder.count("removeDeliveredNotification"), 0u);
  // Without an other-button action the dismiss action answers the dismissal.
  center_->didDismissNotification(answer("vpnconnection.remote.buttons"));
  center_->waitUntilIdle();
  EXPECT_THAT(actions_.runs(), ElementsAre("dismiss"));
}

TEST_F(UserNotificationCenterTest, ATimeLimitBeyondTheClocksRangeIsNotOverAtOnce) {
  Note far = Note::withIdentifier("vpnconnection.remote.far");
  far.hasActionButton = true;
  // 1e10 seconds lies past the clock's range; the test expects no close and no action after a
  // year.
  center_->deliverAlert(far, 1e10, actions_.action("action"), actions_.action("dismiss"), nullptr,
                        nullptr);
  center_->waitUntilIdle();
  advance(24h * 365);
  center_->waitUntilIdle();
  EXPECT_EQ(app_->recorder.count("removeDeliveredNotification"), 0u);
  EXPECT_TRUE(actions_.runs().empty());
}

TEST_F(UserNotificationCenterTest, DeliverAlertWithoutIdentifierEndsTheProcess) {
  // An alert without an identifier ends the process with this message rather than going out
  // unnamed.
  EXPECT_DEATH(center_->deliverAlert(Note{}, std::nullopt, nullptr, nullptr, nullptr, nullptr),
               "Notification identifier not set");
}

TEST_F(UserNotificationCenterTest, DefaultsStorageAndRemoteConfigurationReadOnlyDictionaries) {
  // Stored state is read back only when it is a dictionary: storing nullopt removes the key, and a
  // text value under the key reads as absent.
  EXPECT_FALSE(center_->defaultsStorage());
  center_->setDefaultsStorage(Dictionary{{"conditionalNotifications", Dictionary{}}});
  EXPECT_TRUE(center_->defaultsStorage());
  center_->setDefaultsStorage(std::nullopt);
  EXPECT_FALSE(defaults_->objectForKey(Center::kStorageKey));
  defaults_->setObject("text", Center::kStorageKey);
  EXPECT_FALSE(center_->defaultsStorage());

  // The remote configuration is Common/UserNotifications, used only when it is a dictionary.
  herrik_->setProperties(Dictionary{{"Common", Dictionary{{"UserNotifications", "text"}}}});
  EXPECT_FALSE(center_->herrikConfig());
  herrik_->setProperties(
      Dictionary{{"Common", Dictionary{{"UserNotifications", Dictionary{{"a", 1}}}}}});
  EXPECT_EQ(center_->herrikConfig(), (Dictionary{{"a", 1}}));
}

TEST_F(UserNotificationCenterTest, CentreGoneBeforeTheReplyKeepsNoRecordAndSchedulesNothing) {
  app_->removeOldNotificationsWithIdentifierAnswer.hold();
  center_->notifyNetworkChangedWithConnectAction(actions_.action("connect"));
  // The centre is gone when the app answers the held removal. The delivery is still sent, but
  // nothing is put on the clock, so no time limit outlives the centre.
  center_.reset();
  ASSERT_TRUE(app_->removeOldNotificationsWithIdentifierAnswer.completeNext());
  EXPECT_EQ(app_->recorder.count("deliverNotification"), 1u);
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(UserNotificationCenterTest, SelfTestShowsTheCatalogueWithTenPausesOnItsOwnQueue) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "disabled" : "enabled");
    defaults_->setObject(disabled, Center::kNotificationsDisabledKey);
    app_->recorder.clearCalls();
    {
      std::lock_guard lock(pausesMutex_);
      pauses_.clear();
    }
    std::promise<std::string> finished;
    // The completion reports the label of the queue it runs on, which must be the self-test's own
    // queue rather than the main one.
    center_->testAllNotifications(
        [&finished] { finished.set_value(platform::DispatchQueue::current()->label()); });
    EXPECT_EQ(finished.get_future().get(), "testAllNotifications");
    center_->waitUntilIdle();
    {
      std::lock_guard lock(pausesMutex_);
      // Ten 7 s pauses are taken whether delivery is on or off; only the deliveries depend on the
      // setting.
      EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(10, 7s));
    }
    if (disabled) {
      EXPECT_EQ(app_->recorder.count("deliverNotification"), 0u);
    } else {
      EXPECT_THAT(identifiersSent("deliverNotification"),
                  ElementsAre("vpnconnection.waitingForIPAddress", "vpnconnection.connected",
                              "vpnconnection.ipShuffleKillSwitchActive",
                              "vpnconnection.connectionLostKillSwitchActive",
                              "vpnconnection.disconnected", "vpnconnection.enableConnectionRules",
                              "vpnconnection.disconnectedKillSwitchActive",
                              "vpnconnection.disconnectedTrustedNetwork",
                              "vpnconnection.nontrustedNetwork", "vpnconnection.networkChanged"));
      // Of the ten, only these three are removed again during the self-test.
      EXPECT_THAT(identifiersSent("removeDeliveredNotification"),
                  ElementsAre("vpnconnection.disconnectedKillSwitchActive",
                              "vpnconnection.disconnectedTrustedNetwork",
                              "vpnconnection.nontrustedNetwork"));
    }
  }
}

TEST_F(UserNotificationCenterTest, XpcSelfTestCompletesOncePerButtonPressOnly) {
  std::atomic<int> completions = 0;
  // Each post shows a trusted-network notification whose completion counts how often the self-test
  // finished.
  const auto post = [&] { center_->testXpc([&completions] { ++completions; }); };
  post();
  center_->waitUntilIdle();
  center_->didActivateNotification(answer(Center::kTrustedNetwork, 1));
  post();
  // A contents click and 8 s passing do not complete the self-test.
  advance(8s);
  EXPECT_EQ(completions, 0);

  post();
  center_->waitUntilIdle();
  // The action button answered twice completes once, and the dismissal completes once more, giving
  // two.
  center_->didActivateNotification(answer(Center::kTrustedNetwork, 2));
  center_->didActivateNotification(answer(Center::kTrustedNetwork, 2));
  post();
  center_->waitUntilIdle();
  center_->didDismissNotification(answer(Center::kTrustedNetwork));
  center_->waitUntilIdle();
  EXPECT_EQ(completions, 2);
  EXPECT_THAT(logger_->messages(), ElementsAre("testXpc::notifyTrustedNetwork::connectAction",
                                               "testXpc::notifyTrustedNetwork::preferencesAction"));
  // Both log lines are Info level and come from testXpc, one per button that completed.
  for (const auto& line : logger_->lines()) {
    EXPECT_EQ(line.level, platform::LogLevel::Info);
    EXPECT_EQ(line.function, "testXpc");
  }
}

}  // namespace
}  // namespace quillet::notifications
