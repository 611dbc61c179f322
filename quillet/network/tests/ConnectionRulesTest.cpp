/*
 * Tests ConnectionRules: first its text helpers directly, then the whole engine, built on fakes
 * for every dependency, a user-defaults file in a temporary directory, a virtual clock and a
 * driven main queue that runs on its own thread. A test sets the fakes' observables, calls idle()
 * so that work passed between the rules' queue and the main queue settles, and then judges the
 * engine by its logged lines and by the calls the fakes recorded. Pending reachability checks and
 * session requests are answered by hand, and endCase drops the engine between table rows after
 * answering whatever it left waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/network/ConnectionRules.h"
#include "quillet/testing/FakeConnectionRulesDelegate.h"
#include "quillet/testing/FakeHelperAppNotification.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakePowerManagement.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeToasterWindowController.h"
#include "quillet/testing/FakeTrustedNetworks.h"
#include "quillet/testing/FakeUserNotificationCenter.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnSessionManager.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/FakeXpcListener.h"

namespace quillet::network {
namespace {

using platform::PropertyValue;
using Names = std::set<std::string>;
using namespace std::chrono_literals;

constexpr char kAbcDigest[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr char kEmptyDigest[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// Operation names under which the fake reachability and session record their calls.
constexpr char kCheck[] = "checkWithTimeout:forceNetworkExchange:completion:";
constexpr char kConnect[] = "connectWithReason:completion:";

// The form a network name takes in the engine's log lines, so tests can build expected lines
// without writing the raw name.
std::string digestOf(const std::string& name) { return ConnectionRules::obfuscate({name}).front(); }

// Digests come in set order: {"abc", ""} sorts the empty name first, so its digest leads; an empty
// set gives an empty list.
TEST(ConnectionRulesTextTest, NamesNetworksOnlyByLowerCaseSha1InSetOrder) {
  struct Case {
    Names names;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"abc"}, {kAbcDigest}},
      {{}, {}},
      {{"abc", ""}, {kEmptyDigest, kAbcDigest}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionRules::obfuscate(c.names), c.expected);
  }
}

// The four reasons always keep this order and the same number of commas; a reason that does not
// hold leaves its slot empty.
TEST(ConnectionRulesTextTest, SkippedConnectLineKeepsAnEmptyFieldForEachReasonThatDoesNotHold) {
  struct Case {
    bool triggered, connecting, connected, sleeping;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {false, false, true, false, "Connect skipped by the connection rules - , , connected, "},
      {true, false, false, false,
       "Connect skipped by the connection rules - triggeredConnect, , , "},
      {false, false, false, true, "Connect skipped by the connection rules - , , , sleeping"},
      {true, true, true, true,
       "Connect skipped by the connection rules - triggeredConnect, connecting, connected, "
       "sleeping"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ConnectionRules::connectSkippedLine(c.triggered, c.connecting, c.connected, c.sleeping),
        c.expected);
  }
}

// The wait is 3 s minus the elapsed time, truncated: 10 ms leaves 2990 ms, which is 2 s, and 1200
// ms leaves 1 s; from 3 s on the wait stays 0 rather than going negative.
TEST(ConnectionRulesTextTest, SettleWaitsWhatIsLeftOfThreeSecondsTruncatedToWholeSeconds) {
  struct Case {
    platform::Clock::Duration elapsed;
    std::chrono::seconds expected;
  };
  const std::vector<Case> cases = {
      {0ms, 3s}, {10ms, 2s}, {1200ms, 1s}, {2500ms, 0s}, {3s, 0s}, {7s, 0s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionRules::settleWait(c.elapsed), c.expected) << c.elapsed.count();
  }
}

// Keeps the lines in a recording logger and runs a hook right after a chosen line, on the
// thread that wrote it: something that happens just after the rules logged it.
class HookedLogger final : public platform::Logger {
 public:
  explicit HookedLogger(std::shared_ptr<platform::RecordingLogger> lines)
      : lines_(std::move(lines)) {}

  platform::LogLevel level() const override { return lines_->level(); }
  // The line is recorded before the hook runs, so the hook sees it among the messages.
  void write(platform::LogLevel level, std::string_view function, std::string_view file, int line,
             std::string_view message) override {
    lines_->write(level, function, file, line, message);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // Taking the hook out of its slot means it runs once, even if the same line is logged again.
      if (message == hookedLine_) hook = std::exchange(hook_, nullptr);
    }
    // Run outside the lock, so a hook that logs or sets another hook does not block on this
    // logger's own mutex.
    if (hook) hook();
  }

  // Runs `hook` once, after the next `line`.
  void after(std::string line, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hookedLine_ = std::move(line);
    hook_ = std::move(hook);
  }

 private:
  const std::shared_ptr<platform::RecordingLogger> lines_;
  std::mutex mutex_;
  std::string hookedLine_;
  std::function<void()> hook_;
};

class ConnectionRulesTest : public ::testing::Test {
 protected:
  ConnectionRulesTest() {
    xpc_->connectedProxy = mainApp_;
    // The main queue's loop gets a thread of its own, so the engine's work on it runs while the
    // test thread waits.
    mainThread_ = std::thread([queue = mainQueue_] { queue->run(); });
    // Until its loop runs, a sync onto the main queue would run the block itself and a
    // stop could come before the loop starts.
    std::promise<void> running;
    // Blocks until the loop has run one block, proving it is running.
    mainQueue_->async([&running] { running.set_value(); });
    running.get_future().wait();
  }

  ~ConnectionRulesTest() override {
    // Lets outstanding work finish before the engine goes, then stops the loop only once nothing
    // can post to it.
    if (rules_) idle();
    rules_.reset();
    mainQueue_->stop();
    mainThread_.join();
  }

  // Builds the engine and lets its start-up finish.
  void start(bool firstRun = true) {
    ConnectionRules::Dependencies dependencies;
    dependencies.pemmitClient = pemmit_;
    dependencies.defaults = defaults_;
    dependencies.firstRunAfterInstallationOrUpdated = firstRun;
    dependencies.ipInfo = ipInfo_;
    dependencies.killSwitch = killSwitch_;
    dependencies.powerManagement = power_;
    dependencies.reachability = reachability_;
    dependencies.trustedNetworks = trusted_;
    dependencies.userNotificationCenter = notifications_;
    dependencies.vpnSessionManager = session_;
    dependencies.wifiTracker = wifi_;
    dependencies.xpcListener = xpc_;
    dependencies.logger = hookedLogger_;
    dependencies.toaster = toaster_;
    dependencies.mainQueue = mainQueue_;
    dependencies.clock = clock_;
    // Replaces the real wait of a settle: it records the duration, moves the virtual clock by it
    // and runs duringSettle_ at most once, so a test can change the networks in the middle of a
    // settle.
    dependencies.sleep = [this](std::chrono::seconds wait) {
      sleeps_.push_back(wait);
      clock_->advance(wait);
      if (auto during = std::exchange(duringSettle_, nullptr)) during();
    };
    rules_ = ConnectionRules::create(std::move(dependencies));
    rules_->setDelegate(delegate_);
    // The engine's start-up posts work to both queues; idle lets it finish before the test acts.
    idle();
  }

  // Waits until the rules' queue and the main queue have nothing left to do.
  void idle() {
    // Work on one queue can post more work to the other, so the syncs repeat; each round drains
    // one more hand-off between the two.
    for (int round = 0; round < 6; ++round) {
      rules_->queue()->sync([] {});
      mainQueue_->sync([] {});
    }
  }

  // Drops the engine of one table row, then answers what it left waiting, so the next
  // row's engine gets only its own answers.
  void endCase() {
    idle();
    rules_.reset();
    // Answering after the engine is gone lets its pending callbacks end now instead of reaching
    // the next row's engine.
    reachability_->checkWithTimeoutForceNetworkExchangeAnswer.completeAll(false, std::nullopt, 0);
    session_->connectWithReasonAnswer.completeAll(std::nullopt);
    session_->disconnectWithReasonAnswer.completeAll(std::nullopt);
    // Those answers are delivered on the main queue; this sync waits for them.
    mainQueue_->sync([] {});
  }

  // Reports the networks and lets the settle run.
  void moveTo(const Names& networks) {
    wifi_->networkDisplayNames().setValue(networks);
    idle();
  }

  bool logged(const std::string& line) const {
    const auto lines = logger_->messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::size_t countLogged(const std::string& line) const {
    const auto lines = logger_->messages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  std::vector<std::int64_t> reasons(const testing::CallRecorder& recorder,
                                    std::string_view operation) const {
    std::vector<std::int64_t> result;
    for (const auto& call : recorder.calls(operation)) {
      // The reason is the first argument of each recorded call and is read as an integer.
      result.push_back(*call.arguments.at(0).asInteger());
    }
    return result;
  }
  std::vector<std::int64_t> connects() const { return reasons(session_->recorder, kConnect); }
  std::vector<std::int64_t> disconnects() const {
    return reasons(session_->recorder, "disconnectWithReason");
  }
  std::size_t checks() const { return reachability_->recorder.count(kCheck); }

  void answerCheck(bool captivePortal = false, platform::OptionalError error = std::nullopt) {
    // Completes the oldest pending check with the portal flag, the error and 0, and fails the test
    // if no check was pending.
    ASSERT_TRUE(reachability_->checkWithTimeoutForceNetworkExchangeAnswer.completeNext(
        captivePortal, std::move(error), 0));
    idle();
  }
  // Runs a stored action of the notification centre as the user's answer would.
  void runAction(std::string_view operation, std::size_t index) {
    // An index picks one of the actions the latest notification stored, such as 0 or 1 in the
    // notification tests.
    const auto actions = notifications_->latestActions(operation);
    ASSERT_GT(actions.size(), index) << operation;
    actions[index]();
    idle();
  }

  std::vector<PropertyValue> settingsSent() const {
    std::vector<PropertyValue> sent;
    // Collects the first argument of every userSettingChanged call the main app's proxy received.
    for (const auto& call : mainApp_->recorder.calls("userSettingChanged")) {
      sent.push_back(call.arguments.at(0));
    }
    return sent;
  }

  platform::testing::TemporaryDirectory directory_;
  // Built after directory_, whose path it uses, since members are initialised in declaration
  // order.
  const std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(directory_ / "suite.plist");
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::createDriven("main", clock_);
  const std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  const std::shared_ptr<HookedLogger> hookedLogger_ = std::make_shared<HookedLogger>(logger_);
  const std::shared_ptr<testing::FakePemmitClient> pemmit_ =
      std::make_shared<testing::FakePemmitClient>();
  const std::shared_ptr<testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<testing::FakeVpnConnectionIpInfo>();
  const std::shared_ptr<testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<testing::FakeKillSwitch>();
  const std::shared_ptr<testing::FakePowerManagement> power_ =
      std::make_shared<testing::FakePowerManagement>();
  // Answers on the main queue, as the real check does.
  const std::shared_ptr<testing::FakeReachability> reachability_ =
      std::make_shared<testing::FakeReachability>(mainQueue_);
  const std::shared_ptr<testing::FakeTrustedNetworks> trusted_ =
      std::make_shared<testing::FakeTrustedNetworks>();
  const std::shared_ptr<testing::FakeUserNotificationCenter> notifications_ =
      std::make_shared<testing::FakeUserNotificationCenter>();
  const std::shared_ptr<testing::FakeVpnSessionManager> session_ =
      std::make_shared<testing::FakeVpnSessionManager>();
  const std::shared_ptr<testing::FakeWiFiTracker> wifi_ =
      std::make_shared<testing::FakeWiFiTracker>();
  const std::shared_ptr<testing::FakeXpcListener> xpc_ =
      std::make_shared<testing::FakeXpcListener>();
  const std::shared_ptr<testing::FakeHelperAppNotification> mainApp_ =
      std::make_shared<testing::FakeHelperAppNotification>();
  const std::shared_ptr<testing::FakeToasterWindowController> toaster_ =
      std::make_shared<testing::FakeToasterWindowController>();
  const std::shared_ptr<testing::FakeConnectionRulesDelegate> delegate_ =
      std::make_shared<testing::FakeConnectionRulesDelegate>();

  // Every settle wait asked of the fake sleep, in order.
  std::vector<std::chrono::seconds> sleeps_;
  // Runs once, inside the next settle's wait.
  std::function<void()> duringSettle_;
  std::thread mainThread_;
  std::shared_ptr<ConnectionRules> rules_;
};

// A stored 2 turns auto-connect on and sends {"AutoConnect": true}; a 0 turns the network-change
// offer off; a 1, a text, or a setting already decided changes nothing, and the old key is left as
// it was stored.
TEST_F(ConnectionRulesTest, MigratesTheEarlierUnsecuredNetworkSettingOnce) {
  struct Case {
    const char* name;
    std::optional<PropertyValue> legacy;
    std::optional<bool> autoConnectBefore;
    std::optional<bool> notifyBefore;
    std::optional<bool> autoConnectAfter;
    std::optional<bool> notifyAfter;
    std::vector<PropertyValue> sent;
  };
  const PropertyValue sentTrue = PropertyValue::Dictionary{{"AutoConnect", true}};
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"2 turns auto-connect on",
       PropertyValue(2),
       std::nullopt,
       std::nullopt,
       true,
       std::nullopt,
       {sentTrue}},
      {"0 turns the offer off",
       PropertyValue(0),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {}},
      {"1 changes nothing",
       PropertyValue(1),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
      {"a decided auto-connect stays",
       PropertyValue(2),
       false,
       std::nullopt,
       false,
       std::nullopt,
       {}},
      {"a decided offer stays", PropertyValue(0), std::nullopt, true, std::nullopt, true, {}},
      {"a text is no number",
       PropertyValue("0"),
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Defaults persist across rows, so each row first clears all three keys.
    for (const char* key :
         {ConnectionRules::kAutoConnectKey, ConnectionRules::kNotifyWifiChangedKey,
          ConnectionRules::kLegacyUnsecuredIndexKey}) {
      defaults_->removeObjectForKey(key);
    }
    if (c.legacy) defaults_->setObject(*c.legacy, ConnectionRules::kLegacyUnsecuredIndexKey);
    if (c.autoConnectBefore) {
      defaults_->setObject(*c.autoConnectBefore, ConnectionRules::kAutoConnectKey);
    }
    if (c.notifyBefore)
      defaults_->setObject(*c.notifyBefore, ConnectionRules::kNotifyWifiChangedKey);
    // Cleared so settingsSent sees only this row's start.
    mainApp_->recorder.clearCalls();

    start();

    EXPECT_EQ(rules_->autoConnect(), c.autoConnectAfter);
    EXPECT_EQ(rules_->notifyWifiChanged(), c.notifyAfter);
    EXPECT_EQ(settingsSent(), c.sent);
    EXPECT_EQ(defaults_->objectForKey(ConnectionRules::kLegacyUnsecuredIndexKey), c.legacy);
    endCase();
  }
}

// When not on the first run, reporting the same networks after start counts as a change; on the
// first run it matches the state the engine read at start and is ignored.
TEST_F(ConnectionRulesTest, FirstNetworkReportIsAChangeExceptOnTheFirstRunAfterInstallation) {
  for (const bool firstRun : {false, true}) {
    SCOPED_TRACE(firstRun);
    wifi_->networkDisplayNames().setValue({"Home"});
    start(firstRun);
    // Only lines logged after start are judged.
    const auto before = logger_->messages().size();

    moveTo({"Home"});

    const auto lines = logger_->messages();
    const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                         lines.end());
    const auto has = [&after](const std::string& line) {
      return std::find(after.begin(), after.end(), line) != after.end();
    };
    EXPECT_EQ(has("Connection rules - processing change for wifitracker"), !firstRun);
    EXPECT_EQ(has("Connection rules - networks change ignored as the value matched the current "
                  "state: '" +
                  digestOf("Home") + "'"),
              firstRun);
    endCase();
  }
}

// A to B settles once for 3 s and is processed. If C arrives during the wait, the change is logged
// as unstable and settles again. If A comes back, the result equals the current state and is
// ignored after a single wait.
TEST_F(ConnectionRulesTest, NetworkChangesAreEvaluatedOnlyOnceTheyHaveSettled) {
  struct Case {
    const char* name;
    std::optional<Names> duringSettle;
    std::vector<std::string> expected;
    std::vector<std::chrono::seconds> sleeps;
  };
  const std::string digestA = digestOf("A"), digestB = digestOf("B"), digestC = digestOf("C");
  const std::string unstable =
      "Connection rules - networks change ignored as the tracked networks have changed during a "
      "network stabilization period from '";
  const std::vector<Case> cases = {
      {"A to B", std::nullopt, {"Connection rules - processing change for wifitracker"}, {3s}},
      {"A to B to C",
       Names{"C"},
       {unstable + digestB + "' to '" + digestC + "'",
        "Connection rules - processing change for wifitracker"},
       {3s, 3s}},
      {"A to B and back",
       Names{"A"},
       {unstable + digestB + "' to '" + digestA + "'",
        "Connection rules - networks change ignored as the value matched the current state: '" +
            digestA + "'"},
       {3s}},
  };
  // The offer setting is off for every row.
  defaults_->setObject(false, ConnectionRules::kNotifyWifiChangedKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wifi_->networkDisplayNames().setValue({"A"});
    start();
    sleeps_.clear();
    const auto before = logger_->messages().size();
    if (c.duringSettle) {
      // The names are copied into the hook, which runs later inside the settle's wait.
      duringSettle_ = [this, names = *c.duringSettle] {
        wifi_->networkDisplayNames().setValue(names);
      };
    }

    moveTo({"B"});

    std::vector<std::string> outcome;
    const auto lines = logger_->messages();
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(before); line != lines.end();
         ++line) {
      // Only the lines that tell the fate of a change are compared.
      if (line->starts_with("Connection rules - networks change ignored") ||
          line->starts_with("Connection rules - processing change")) {
        outcome.push_back(*line);
      }
    }
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(sleeps_, c.sleeps);
    endCase();
  }
}

TEST_F(ConnectionRulesTest, SettledNetworkChangeClosesTheOfferAndRefreshesTheAddresses) {
  defaults_->setObject(false, ConnectionRules::kNotifyWifiChangedKey);
  start();

  moveTo({"Cafe"});

  // One settled change closes the earlier network notice once and refreshes the address info once.
  EXPECT_EQ(notifications_->recorder.count("closeNetworkChanged"), 1u);
  EXPECT_EQ(ipInfo_->recorder.count("refresh"), 1u);
}

TEST_F(ConnectionRulesTest, RepeatedValuesAreLoggedButNotEvaluatedAndDisabledRulesDoNotRun) {
  // Auto-connect claims every change that reaches it: a connected-flag change must not.
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  start();
  // The same value twice is logged each time but processed only once.
  session_->connected().setValue(true);
  session_->connected().setValue(true);
  idle();
  EXPECT_EQ(countLogged("Connection rules - VPN connection changed: connected"), 2u);
  EXPECT_EQ(countLogged("Connection rules - processing change for vpnsessionmanagerconnected"), 1u);
  session_->connected().setValue(false);
  idle();
  // With auto-connect on, the connected flag's changes start no reachability check.
  EXPECT_EQ(checks(), 0u);

  // While disabled, a network change is still processed and logged but starts no check; once
  // enabled again, the next change starts one.
  rules_->setDisabled(true);
  moveTo({"Cafe"});
  EXPECT_TRUE(logged("Connection rules - processing change for wifitracker"));
  EXPECT_EQ(checks(), 0u);

  rules_->setDisabled(false);
  moveTo({"Home"});
  EXPECT_EQ(checks(), 1u);
}

TEST_F(ConnectionRulesTest, ConnectIsSkippedWhileConnectedOrWhileItsOwnConnectRuns) {
  session_->connected().setValue(true);
  start();
  int completions = 0;
  const auto counted = [&completions](const platform::OptionalError&) { ++completions; };

  // Skipped because the session already reports itself connected.
  rules_->connect(3, counted);
  idle();
  EXPECT_TRUE(logged("Connect skipped by the connection rules - , , connected, "));
  EXPECT_TRUE(connects().empty());

  session_->connected().setValue(false);
  rules_->connect(3, counted);
  // The second connect arrives while the first is still unanswered, so it is skipped with
  // triggeredConnect.
  rules_->connect(5, counted);
  idle();
  EXPECT_EQ(connects(), std::vector<std::int64_t>{3});
  EXPECT_TRUE(logged("Connect skipped by the connection rules - triggeredConnect, , , "));

  ASSERT_TRUE(session_->connectWithReasonAnswer.completeNext(std::nullopt));
  idle();
  // Only the connect that reached the session has completed by now; the skipped calls have not
  // called their completions.
  EXPECT_EQ(completions, 1);
  rules_->connect(5, counted);
  idle();
  EXPECT_EQ(connects(), (std::vector<std::int64_t>{3, 5}));
}

TEST_F(ConnectionRulesTest, SecondUserConnectOffersAutoConnect) {
  start();
  // Sets the reason the fake reports for the connection, then moves the connected flag up and
  // down.
  const auto connectWith = [this](std::int32_t reason) {
    session_->connectReasonValue = reason;
    session_->connected().setValue(true);
    session_->connected().setValue(false);
    idle();
  };

  connectWith(3);
  connectWith(3);
  EXPECT_EQ(notifications_->recorder.count("notifyEnableConnectionRulesWithEnableAction"), 0u);

  // Reason 3 never offers auto-connect; the first connect with 131 does not either, and the second
  // does and records auto-connect as off.
  connectWith(131);
  EXPECT_EQ(notifications_->recorder.count("notifyEnableConnectionRulesWithEnableAction"), 0u);
  EXPECT_EQ(rules_->autoConnect(), std::nullopt);

  connectWith(131);
  EXPECT_EQ(notifications_->recorder.count("notifyEnableConnectionRulesWithEnableAction"), 1u);
  EXPECT_EQ(rules_->autoConnect(), false);

  // Action 0 turns auto-connect on, which sends the second setting to the main app.
  runAction("notifyEnableConnectionRulesWithEnableAction", 0);
  EXPECT_EQ(rules_->autoConnect(), true);
  EXPECT_EQ(settingsSent(),
            (std::vector<PropertyValue>{PropertyValue::Dictionary{{"AutoConnect", false}},
                                        PropertyValue::Dictionary{{"AutoConnect", true}}}));
}

TEST_F(ConnectionRulesTest, SystemDisconnectReconnectsWhenNothingChangedDuringTheCheck) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::vector<std::int64_t> connects;
    const char* line;
    // Runs once the drop is seen, before it reaches the rules' queue.
    std::function<void()> beforeTheQueue = [] {};
    // Runs once the session saw the drop, while it asks the backend about it.
    std::function<void()> duringTheQuery = [] {};
  };
  // A user disconnect raises the session's count of user requests, which the rules read as a later
  // request of the user.
  const auto userDisconnects = [this] {
    session_->disconnectWithReason(128, [](const platform::OptionalError&) {});
  };
  const std::vector<Case> cases = {
      {"same networks", [] {}, {5}, "VPN session terminated by the system, reconnecting"},
      {"other networks",
       [this] { moveTo({"Cafe"}); },
       {},
       "Reconnect conditions not valid any more, skipping reconnect"},
      {"connected again",
       [this] { session_->connected().setValue(true); },
       {},
       "Reconnect conditions not valid any more, skipping reconnect"},
      // The user's last request wins.
      {"disconnect asked meanwhile",
       userDisconnects,
       {},
       "Reconnect cancelled by a later request of the user"},
      {"disconnect asked before the rules heard of the drop",
       [] {},
       {},
       "Reconnect cancelled by a later request of the user",
       userDisconnects},
      {"disconnect asked while the session asked the backend about the drop",
       [] {},
       {},
       "Reconnect cancelled by a later request of the user",
       [] {},
       userDisconnects},
  };
  defaults_->setObject(false, ConnectionRules::kNotifyWifiChangedKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wifi_->networkDisplayNames().setValue({"Home"});
    session_->connected().setValue(false);
    session_->recorder.clearCalls();
    reachability_->recorder.clearCalls();
    start();

    // The count at the drop equals the current count, so the drop itself contains no user request.
    const std::uint64_t atDrop = session_->userRequestsValue;
    session_->userRequestsAtSystemDisconnectValue = atDrop;
    // Runs before the drop is reported; only the last row does anything here.
    c.duringTheQuery();
    session_->systemDisconnect().setValue(true);
    session_->systemDisconnect().setValue(false);
    // Runs after the drop is reported but before idle, so before the rules' queue has handled it.
    c.beforeTheQueue();
    idle();
    EXPECT_TRUE(logged("VPN session terminated by the system, waiting for the network"));
    // Right after the drop the rules only wait; no check is asked yet.
    EXPECT_EQ(checks(), 0u);

    // Two seconds later one check is asked, with 15 and true.
    clock_->advance(2s);
    idle();
    ASSERT_EQ(reachability_->recorder.calls(kCheck),
              (std::vector<testing::RecordedCall>{{kCheck, {15.0, true}}}));
    c.meanwhile();
    // Answered with an error, yet in the first row the reconnect still happens, so this error does
    // not stop it.
    answerCheck(false, platform::Error{"com.korvel.osx.halcyra.error", 9155});

    EXPECT_EQ(connects(), c.connects);
    if (!c.connects.empty()) {
      // The reconnect carries the user's requests as they stood at the drop.
      EXPECT_EQ(session_->recorder.calls(kConnect).back().arguments.at(1),
                PropertyValue(static_cast<std::int64_t>(atDrop)));
    }
    EXPECT_TRUE(logged(c.line));
    session_->connectWithReasonAnswer.completeAll(std::nullopt);
    endCase();
  }
}

// Going to sleep while connected disconnects with reason 2. On waking on the same networks the
// rules reconnect with 2; on other networks, or after a user disconnect during the wait, they do
// not.
TEST_F(ConnectionRulesTest, SleepDisconnectsAndWakeReconnectsOnlyOnTheSameNetworks) {
  struct Case {
    Names wokenOn;
    std::vector<std::int64_t> connects;
    std::string line;
    // The user asks to disconnect while the wake waits for the network.
    bool disconnectMeanwhile = false;
  };
  const std::vector<Case> cases = {
      {{"Home"}, {2}, "Reconnecting due to wakeup"},
      {{"Cafe"},
       {},
       "Woken on " + digestOf("Cafe") + " networks, got to sleep on " + digestOf("Home") +
           ", skipping reconnect "},
      {{"Home"}, {}, "Reconnect cancelled by a later request of the user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    wifi_->networkDisplayNames().setValue({"Home"});
    session_->connected().setValue(true);
    session_->recorder.clearCalls();
    start();

    power_->sleeping().setValue(true);
    idle();
    EXPECT_TRUE(logged("About to sleep, disconnecting"));
    EXPECT_EQ(disconnects(), std::vector<std::int64_t>{2});
    // The fake does not drop the connection by itself, so the test does.
    session_->connected().setValue(false);
    moveTo(c.wokenOn);

    power_->sleeping().setValue(false);
    idle();
    EXPECT_TRUE(logged("Waiting for the network connectivity after wakeup"));
    if (c.disconnectMeanwhile) {
      session_->disconnectWithReason(128, [](const platform::OptionalError&) {});
    }
    answerCheck(false, platform::Error{"com.korvel.osx.halcyra.error", 9006});

    EXPECT_EQ(connects(), c.connects);
    EXPECT_TRUE(logged(c.line));
    session_->connectWithReasonAnswer.completeAll(std::nullopt);
    endCase();
  }
}

// Not connected at sleep: nothing is disconnected, and the wake starts no wake reconnect, leaving
// it to the auto-connect rule.
TEST_F(ConnectionRulesTest, SleepWhileDisconnectedLeavesTheWakeToTheLaterRules) {
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  wifi_->networkDisplayNames().setValue({"Home"});
  start();

  power_->sleeping().setValue(true);
  idle();
  EXPECT_TRUE(disconnects().empty());
  EXPECT_EQ(checks(), 0u);

  power_->sleeping().setValue(false);
  idle();
  EXPECT_FALSE(logged("Waiting for the network connectivity after wakeup"));
  EXPECT_TRUE(logged("Connection rules - autoConnect is on, waiting for the reachability"));
}

// Moving onto trusted networks only, with auto-connect on and the kill switch active, sets the
// kill switch and disconnects with 15. The trusted-network notice waits until both are answered,
// and the drop that follows is not repaired. Its actions connect with 135 or open preferences, and
// once the VPN has been up again a later drop is repaired.
TEST_F(ConnectionRulesTest, AllNetworksTrustedWithAutoConnectDisconnectsAndOffersToConnect) {
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  trusted_->set({"Home"});
  wifi_->networkDisplayNames().setValue({"Cafe"});
  session_->connected().setValue(true);
  killSwitch_->enabledObservable().setValue(true);
  killSwitch_->activeObservable().setValue(true);
  start();

  moveTo({"Home"});
  // The notice is not shown until both the disconnect and the kill switch call have been answered.
  EXPECT_EQ(killSwitch_->recorder.calls("setWithActive").size(), 1u);
  EXPECT_EQ(disconnects(), std::vector<std::int64_t>{15});
  EXPECT_EQ(notifications_->recorder.count("notifyTrustedNetworkWithSsid"), 0u);

  ASSERT_TRUE(session_->disconnectWithReasonAnswer.completeNext(std::nullopt));
  ASSERT_TRUE(killSwitch_->setWithActiveAnswer.completeNext(std::nullopt));
  idle();
  EXPECT_EQ(notifications_->recorder.calls("notifyTrustedNetworkWithSsid"),
            (std::vector<testing::RecordedCall>{{"notifyTrustedNetworkWithSsid", {"Home"}}}));
  EXPECT_EQ(session_->recorder.calls("vpnStateChanged"),
            (std::vector<testing::RecordedCall>{{"vpnStateChanged", {PropertyValue()}}}));

  // The drop that the disconnect causes is not one to repair.
  session_->connected().setValue(false);
  session_->systemDisconnect().setValue(true);
  idle();
  EXPECT_TRUE(
      logged("Connection rules - system disconnect was a result of networks change to truested "
             "networks, ignoring"));
  EXPECT_FALSE(logged("VPN session terminated by the system, waiting for the network"));

  runAction("notifyTrustedNetworkWithSsid", 0);
  EXPECT_EQ(connects(), std::vector<std::int64_t>{135});
  runAction("notifyTrustedNetworkWithSsid", 1);
  EXPECT_EQ(delegate_->recorder.count("openPreferences"), 1u);

  // Once the VPN is up again, a later drop is the system's and is repaired.
  moveTo({"Cafe"});
  moveTo({"Home"});
  session_->connected().setValue(true);
  session_->connected().setValue(false);
  session_->systemDisconnect().setValue(true);
  idle();
  EXPECT_TRUE(logged("VPN session terminated by the system, waiting for the network"));

  // Raw network names never appear in any logged line; only their digests do.
  for (const std::string& line : logger_->messages()) {
    EXPECT_EQ(line.find("Home"), std::string::npos) << line;
    EXPECT_EQ(line.find("Cafe"), std::string::npos) << line;
  }
  EXPECT_TRUE(logged("Connection rules - networks changed: '" + digestOf("Home") + "'"));
}

// Adding the current network to the trusted list disconnects with 15 and shows no notice.
TEST_F(ConnectionRulesTest, TrustingTheCurrentNetworkDisconnectsWithoutAnOffer) {
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  wifi_->networkDisplayNames().setValue({"Home"});
  session_->connected().setValue(true);
  start();

  trusted_->set({"Home"});
  idle();
  ASSERT_TRUE(session_->disconnectWithReasonAnswer.completeNext(std::nullopt));
  idle();

  EXPECT_EQ(disconnects(), std::vector<std::int64_t>{15});
  EXPECT_EQ(notifications_->recorder.count("notifyTrustedNetworkWithSsid"), 0u);
}

// Without auto-connect, trusted-only networks end the pass with no check; adding an untrusted
// network makes the next change check.
TEST_F(ConnectionRulesTest, TrustedNetworksWithoutAutoConnectEndThePass) {
  trusted_->set({"Home"});
  start();

  moveTo({"Home"});

  EXPECT_TRUE(
      logged("All Wi-Fi interfaces connected to trusted SSIDs, auto-connect disabled, skipping "
             "other connection rules"));
  EXPECT_EQ(checks(), 0u);
  EXPECT_TRUE(disconnects().empty());

  moveTo({"Home", "Wired"});
  EXPECT_EQ(checks(), 1u);
}

// The move to Office starts a check; the networks are then changed before the answer, and the
// outcome follows the networks at the time of the answer: a failed check still connects on a
// network, an empty list connects only when the check did not fail, and trusted networks or a user
// disconnect stop the connect.
TEST_F(ConnectionRulesTest, AutoConnectConnectsAfterTheNetworkCheck) {
  struct Case {
    const char* name;
    Names networks;
    platform::OptionalError error;
    std::vector<std::int64_t> connects;
    const char* line;
    // The user asks to disconnect while the check waits for the network.
    bool disconnectMeanwhile = false;
  };
  const platform::Error timeout{"com.korvel.osx.halcyra.error", 9006};
  const std::vector<Case> cases = {
      {"untrusted network", {"Cafe"}, std::nullopt, {3}, "AutoConnect is on, connecting to VPN"},
      {"failed check on a network", {"Cafe"}, timeout, {3}, "AutoConnect is on, connecting to VPN"},
      {"no network and a failed check",
       {},
       timeout,
       {},
       "Connection rules - autoConnect is on, network not reachable, networks list is empty, "
       "skipping connect"},
      {"unnamed network", {}, std::nullopt, {3}, "AutoConnect is on, connecting to VPN"},
      {"trusted network by then",
       {"Home"},
       std::nullopt,
       {},
       "Connection rules - autoConnect is on, connected networks are trusted, skipping connect"},
      {"disconnect asked during the check",
       {"Cafe"},
       std::nullopt,
       {},
       "Auto-connect cancelled by a later request of the user",
       true},
  };
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  trusted_->set({"Home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wifi_->networkDisplayNames().setValue({"Home"});
    session_->recorder.clearCalls();
    reachability_->recorder.clearCalls();
    start();

    moveTo({"Office"});
    ASSERT_EQ(checks(), 1u);
    reachability_->recorder.clearCalls();
    // Set without idle, so this report is still pending when the check is answered.
    wifi_->networkDisplayNames().setValue(c.networks);
    if (c.disconnectMeanwhile) {
      session_->disconnectWithReason(128, [](const platform::OptionalError&) {});
    }
    answerCheck(false, c.error);

    EXPECT_EQ(connects(), c.connects);
    EXPECT_TRUE(logged(c.line));
    session_->connectWithReasonAnswer.completeAll(std::nullopt);
    endCase();
  }
}

// Removing Cafe from the trusted list while on Office names it in a notice and starts no check;
// action 0 does not connect and action 1 connects with 3.
TEST_F(ConnectionRulesTest, RemovingATrustedNameTellsTheUserAndConnectsOnlyWhenDismissed) {
  defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
  trusted_->set({"Cafe", "Home"});
  wifi_->networkDisplayNames().setValue({"Office"});
  start();

  trusted_->set({"Home"});
  idle();

  EXPECT_TRUE(logged(
      "Connection rules - autoConnect is on, Wi-Fi SSID Cafe removed from the trusted list"));
  EXPECT_EQ(notifications_->recorder.calls("notifyNontrustedNetworkWithSsid"),
            (std::vector<testing::RecordedCall>{{"notifyNontrustedNetworkWithSsid", {"Cafe"}}}));
  EXPECT_EQ(checks(), 0u);
  runAction("notifyNontrustedNetworkWithSsid", 0);
  EXPECT_TRUE(connects().empty());
  runAction("notifyNontrustedNetworkWithSsid", 1);
  EXPECT_EQ(connects(), std::vector<std::int64_t>{3});
}

// The rules check for a request of the user when they are about to connect, but one can
// still come before the connect reaches the session: it is the session that cancels the
// connect then, by the count of the user's requests from when the rules saw its cause.
TEST_F(ConnectionRulesTest, OwnConnectsCarryTheUserRequestsFromWhenTheirCauseWasSeen) {
  struct Case {
    const char* name;
    std::int64_t reason;
    // Brings the rules to their connect; `userAsks` runs just before it leaves them.
    std::function<void(const std::function<void()>& userAsks)> drive;
  };
  // Arms the hooked logger so the user's request runs right after the rules log their connect
  // line.
  const auto userAsksAfter = [this](std::string line, const std::function<void()>& userAsks) {
    hookedLogger_->after(std::move(line), userAsks);
  };
  const std::vector<Case> cases = {
      {"auto-connect", ConnectionRules::kReasonAutoConnect,
       [&](const std::function<void()>& userAsks) {
         defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
         trusted_->set({"Home"});
         wifi_->networkDisplayNames().setValue({"Home"});
         start();
         moveTo({"Cafe"});
         userAsksAfter("AutoConnect is on, connecting to VPN", userAsks);
         answerCheck();
       }},
      {"reconnect after a drop", ConnectionRules::kReasonSystemDisconnect,
       [&](const std::function<void()>& userAsks) {
         defaults_->setObject(false, ConnectionRules::kNotifyWifiChangedKey);
         wifi_->networkDisplayNames().setValue({"Home"});
         start();
         session_->userRequestsAtSystemDisconnectValue = session_->userRequestsValue;
         session_->systemDisconnect().setValue(true);
         session_->systemDisconnect().setValue(false);
         idle();
         clock_->advance(ConnectionRules::kSystemDisconnectDelay);
         idle();
         userAsksAfter("VPN session terminated by the system, reconnecting", userAsks);
         answerCheck();
       }},
      {"reconnect after waking", ConnectionRules::kReasonAfterWake,
       [&](const std::function<void()>& userAsks) {
         wifi_->networkDisplayNames().setValue({"Home"});
         session_->connected().setValue(true);
         start();
         power_->sleeping().setValue(true);
         idle();
         session_->connected().setValue(false);
         power_->sleeping().setValue(false);
         idle();
         userAsksAfter("Reconnecting due to wakeup", userAsks);
         answerCheck();
       }},
      // The user dismissed the notice of a network no longer trusted; the connect is
      // handed to the rules' queue, behind other work.
      {"connect after a network left the trusted list", ConnectionRules::kReasonAutoConnect,
       [&](const std::function<void()>& userAsks) {
         defaults_->setObject(true, ConnectionRules::kAutoConnectKey);
         trusted_->set({"Cafe", "Home"});
         wifi_->networkDisplayNames().setValue({"Office"});
         start();
         trusted_->set({"Home"});
         idle();
         const auto actions = notifications_->latestActions("notifyNontrustedNetworkWithSsid");
         ASSERT_EQ(actions.size(), 2u);
         std::promise<void> release;
         // Blocks the rules' queue so the connect from the action waits behind it while the user
         // asks.
         rules_->queue()->async([held = release.get_future().share()] { held.wait(); });
         actions[1]();
         userAsks();
         release.set_value();
         idle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->connected().setValue(false);
    session_->recorder.clearCalls();
    session_->userRequestsValue = 7;
    // The user's request is a disconnect with 128.
    c.drive([this] { session_->disconnectWithReason(128, [](const platform::OptionalError&) {}); });

    EXPECT_EQ(session_->userRequests(), 8u);
    EXPECT_EQ(session_->recorder.calls(kConnect),
              (std::vector<testing::RecordedCall>{
                  {kConnect, {PropertyValue(c.reason), PropertyValue(std::int64_t{7})}}}));
    endCase();
    defaults_->removeObjectForKey(ConnectionRules::kAutoConnectKey);
    defaults_->removeObjectForKey(ConnectionRules::kNotifyWifiChangedKey);
    trusted_->set({});
  }
}

// Without auto-connect, each new network gets one check; the offer and the toaster event come only
// when it was reachable or the detector timed out. A connect from the offer uses 131.
TEST_F(ConnectionRulesTest, NewNetworkWithoutAutoConnectIsOfferedOnceItAnswers) {
  struct Case {
    const char* name;
    bool captivePortal;
    platform::OptionalError error;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"reachable", false, std::nullopt, true},
      {"detector timed out", false, platform::Error{"com.korvel.osx.halcyra.error", 9006}, true},
      {"no internet", false, platform::Error{"NSURLErrorDomain", -1009}, false},
      {"captive portal", true, platform::Error{"com.korvel.osx.halcyra.error", 9150}, false},
  };
  start();
  int network = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifications_->recorder.clearCalls();
    pemmit_->recorder.clearCalls();
    session_->recorder.clearCalls();

    moveTo({"Network " + std::to_string(++network)});
    // Exactly one check is pending for the new network.
    ASSERT_EQ(reachability_->checkWithTimeoutForceNetworkExchangeAnswer.pendingCount(), 1u);
    answerCheck(c.captivePortal, c.error);

    EXPECT_EQ(notifications_->recorder.count("notifyNetworkChangedWithConnectAction"),
              c.offered ? 1u : 0u);
    EXPECT_EQ(pemmit_->recorder.count("offlineUnsecuredToasterEvent"), c.offered ? 1u : 0u);
    if (c.offered) {
      runAction("notifyNetworkChangedWithConnectAction", 0);
      EXPECT_EQ(connects(), std::vector<std::int64_t>{131});
      session_->connectWithReasonAnswer.completeAll(std::nullopt);
      idle();
    } else {
      // The no-internet line is counted across rows: one in the third row, two in the fourth.
      EXPECT_EQ(countLogged("Not connected to internet, skipping unsecured Wi-Fi notification"),
                static_cast<std::size_t>(network - 2));
    }
  }
  // The first check of all is asked with 45 and true.
  EXPECT_EQ(reachability_->recorder.calls(kCheck).front(),
            (testing::RecordedCall{kCheck, {45.0, true}}));
}

// With an application in full screen a change starts no check; after Office and then Hotel, the
// answer for Office, already left, offers nothing, and only Hotel's answer offers.
TEST_F(ConnectionRulesTest, NoOfferInFullScreenOrForANetworkAlreadyLeft) {
  start();
  toaster_->setFullScreenApplication("Player");
  moveTo({"Cafe"});
  EXPECT_EQ(checks(), 0u);

  toaster_->setFullScreenApplication(std::nullopt);
  moveTo({"Office"});
  moveTo({"Hotel"});
  ASSERT_EQ(checks(), 2u);
  answerCheck();
  EXPECT_EQ(notifications_->recorder.count("notifyNetworkChangedWithConnectAction"), 0u);
  answerCheck();
  EXPECT_EQ(notifications_->recorder.count("notifyNetworkChangedWithConnectAction"), 1u);
  EXPECT_EQ(pemmit_->recorder.count("offlineUnsecuredToasterEvent"), 1u);
}

}  // namespace
}  // namespace quillet::network
