/*
 * Exercises the VPN session manager against recording fakes of all its neighbours, with both of
 * its dispatch queues driven by one virtual clock, so timers fire only when a test advances that
 * clock. SetUp wires the fake connection to the other fakes and builds the manager. Tests then
 * call its connect, disconnect and location methods and complete the fakes' pending answers by
 * hand. They check the completion codes that keep() collects, the ordered delegate steps and the
 * arguments the fake connection recorded. Table-driven tests share the fixture's recorders,
 * defaults and fakes across rows, so each row clears what it reads before it runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/session/VpnSessionManager.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeConnectionReports.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeEventsCounter.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnection.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnManager.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/RecordingStateChanged.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using quillet::ConnectionMode;
using quillet::HalcyraErrorDomain;
using quillet::HLCLocation;
using quillet::HLCLocationList;
using quillet::HLCLocationReference;
using quillet::HLCOptimalLocationsList;
using quillet::session::VpnSessionManager;
using quillet::testing::RecordedCall;

// Also keeps each connect failure's error with its chain of underlying errors.
class Delegate final
    : public quillet::testing::RecordingStateChanged<quillet::VpnSessionManagerStateChanged> {
 public:
  Delegate() : RecordingStateChanged(nullptr) {}
  // Walks the error chain from the outer error inward, one code per link, and only then forwards
  // to the recording base so the call also lands in the recorder. For example, a session failure
  // wrapping a communication error that wraps a timeout gives three codes, outermost first.
  void connectFailed(quillet::VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                     const platform::Error& error,
                     std::shared_ptr<const HLCLocation> location) override {
    std::vector<long> chain;
    for (const platform::Error* link = &error; link; link = link->underlying.get()) {
      chain.push_back(link->code);
    }
    // One chain per connectFailed, in call order; the fixture never clears it, so tests read
    // back() for the latest failure.
    failureChains.push_back(chain);
    RecordingStateChanged::connectFailed(sessionManager, reason, error, std::move(location));
  }

  std::vector<std::vector<long>> failureChains;
};

// Builds a location from the key twice: as key + ".example.net" and as the bare key. place("de")
// yields "de.example.net", which is the server string the tests expect the manager to hand to the
// connection.
std::shared_ptr<const HLCLocation> place(const std::string& key) {
  return HLCLocation::create(key + ".example.net", key);
}

class VpnSessionManagerTest : public ::testing::Test {
 protected:
  // The connection's links to the VPN manager, IP info and kill switch are set before create(), so
  // anything the manager reaches through the connection is a fake from its first call.
  void SetUp() override {
    connection_->vpnManagerValue = vpnManager_;
    connection_->ipInfoValue = ipInfo_;
    connection_->killSwitchValue = killSwitch_;
    manager_ = VpnSessionManager::create({.captivePortal = portal_,
                                          .defaults = defaults_,
                                          .delegate = delegate_,
                                          .logger = logger_,
                                          .hlcManagerv4 = hlc_,
                                          .vpnConnection = connection_,
                                          .wifiTracker = wifi_,
                                          .eventsCounter = events_,
                                          .mainQueue = main_,
                                          .captivePortalConnectTimerQueue = timerQueue_});
  }

  // Repeats until one pass over both queues runs nothing, because a block on one queue can post
  // more work to either queue and a single pass would leave that work waiting.
  void drain() {
    while (main_->drain() + timerQueue_->drain() > 0) {
    }
  }
  // Moves the virtual clock first, so timers now due become runnable, then drains both queues so
  // those timers and whatever they post all run before the test checks anything.
  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    drain();
  }

  // Keeps every completion's error code (0 for none).
  quillet::VpnSessionManagerProtocol::Completion keep() {
    // A success is recorded as 0; underlying_ grows only when the error has an underlying error,
    // so it can be shorter than codes_ and its entries do not line up with codes_ by index.
    return [this](const platform::OptionalError& error) {
      codes_.push_back(error ? error->code : 0);
      if (error && error->underlying) underlying_.push_back(error->underlying->code);
    };
  }

  // Delegate call names in the order they were made; steps().front() and back() give the first and
  // last transition.
  std::vector<std::string> steps() const { return delegate_->recorder.names(); }

  // Answers currentLocation with the given location and list_, flips the connected observable,
  // drains so the manager reacts, then clears the delegate calls so later expectations see only
  // what follows. The fake connection's own recorder is left as it is.
  void makeConnected(std::shared_ptr<const HLCLocation> location = nullptr) {
    connection_->currentLocationAnswer.answerWith(location, list_);
    connection_->connected().setValue(true);
    drain();
    delegate_->recorder.clearCalls();
  }

  // Declared before defaults_ on purpose: members initialise in declaration order and defaults_
  // builds its path from folder_.
  platform::testing::TemporaryDirectory folder_;
  // Must precede both queues, whose initialisers take the clock.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::DispatchQueue> timerQueue_ =
      platform::DispatchQueue::createDriven("captivePortalConnectTimerQueue", clock_);
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeCaptivePortal> portal_ =
      std::make_shared<quillet::testing::FakeCaptivePortal>();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
  std::shared_ptr<quillet::testing::FakeVpnConnection> connection_ =
      std::make_shared<quillet::testing::FakeVpnConnection>();
  std::shared_ptr<quillet::testing::FakeVpnManager> vpnManager_ =
      std::make_shared<quillet::testing::FakeVpnManager>();
  std::shared_ptr<quillet::testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>();
  std::shared_ptr<quillet::testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<quillet::testing::FakeKillSwitch>();
  std::shared_ptr<quillet::testing::FakeWiFiTracker> wifi_ =
      std::make_shared<quillet::testing::FakeWiFiTracker>();
  std::shared_ptr<quillet::testing::FakeEventsCounter> events_ =
      std::make_shared<quillet::testing::FakeEventsCounter>();
  // Three locations plus the string "optimal.example.net"; makeConnected and several tests hand
  // this list out as the current location list, and "fr" in it is what the optimal reference in
  // ConnectByModeFindsItsServer resolves to.
  std::shared_ptr<const HLCLocationList> list_ = std::make_shared<HLCLocationList>(
      std::vector<std::shared_ptr<const HLCLocation>>{place("de"), place("fr"), place("us")},
      "optimal.example.net");
  // Created in SetUp rather than here, because create() must see the fake connection already wired
  // to the other fakes.
  std::shared_ptr<VpnSessionManager> manager_;
  std::vector<long> codes_;
  std::vector<long> underlying_;
};

// Each row connects to "de" with its reason, completes the pending connect with one of four answer
// shapes, and then checks the completion code, the underlying code, the first and last delegate
// step, and the reason the connection actually received.
TEST_F(VpnSessionManagerTest, ConnectOutcomesFollowTheReasonTable) {
  enum class Outcome { success, skipped, portal, failure };
  // firstStep and lastStep are delegate call names; connectedWith is the reason the fake
  // connection must receive, which can differ from the reason passed in.
  struct Case {
    std::int32_t reason;
    Outcome outcome;
    std::string firstStep;
    long code;
    std::optional<long> underlying;
    std::string lastStep;
    std::int32_t connectedWith;
  };
  // Reason 130 appears twice: answered as a success it completes with 0, answered as skipped it
  // completes with 9156 and ends with "disconnected". The two failure rows share the underlying
  // code 77 from `failure` but differ in outer code (9153 for reason 5, 9151 for reason 6). The
  // portal row carries no underlying code.
  const Case cases[] = {
      {130, Outcome::success, "connecting", 0, {}, "connecting", 130},
      {132, Outcome::success, "reconnecting", 0, {}, "reconnecting", 132},
      {134, Outcome::skipped, "reconnecting", 9155, {}, "disconnected", 134},
      {130, Outcome::skipped, "connecting", 9156, {}, "disconnected", 130},
      {3, Outcome::portal, "connecting", 9150, {}, "connectFailed", 3},
      {5, Outcome::failure, "reconnecting", 9153, 77, "connectFailed", 5},
      {6, Outcome::failure, "connecting", 9151, 77, "connectFailed", 6},
      // A connect right after a change of location counts as part of it.
      {129, Outcome::success, "reconnecting", 0, {}, "reconnecting", 132},
  };
  // Set once for every row. The 129 row relies on it: its connect is forwarded as 132 with a
  // "reconnecting" step, while every other row expects its own reason to be forwarded.
  connection_->disconnectReasonValue = 132;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    delegate_->recorder.clearCalls();
    connection_->recorder.clearCalls();
    codes_.clear();
    underlying_.clear();
    manager_->connectWithReason(c.reason, place("de"), keep());
    // at(0) throws when the connect never reached the connection, which fails the row instead of
    // reading a missing call.
    const auto call = connection_->recorder.calls("connectWithReason").at(0);
    EXPECT_EQ(call.arguments.at(0), PropertyValue(c.connectedWith));
    EXPECT_EQ(call.arguments.at(1), PropertyValue("de.example.net"));
    // Its code 77 is what failure rows expect in underlying_, which shows the manager keeps the
    // connection's error as the underlying one.
    const platform::Error failure{"VpnManagerError", 77, "failed"};
    switch (c.outcome) {
      case Outcome::success:
        connection_->connectWithReasonAnswer.completeNext(false, false, std::nullopt);
        break;
      case Outcome::skipped:
        connection_->connectWithReasonAnswer.completeNext(true, false, std::nullopt);
        break;
      case Outcome::portal:
        connection_->connectWithReasonAnswer.completeNext(false, true, failure);
        break;
      case Outcome::failure:
        connection_->connectWithReasonAnswer.completeNext(false, false, failure);
        break;
    }
    EXPECT_EQ(codes_, std::vector<long>{c.code});
    EXPECT_EQ(underlying_, c.underlying ? std::vector<long>{*c.underlying} : std::vector<long>{});
    ASSERT_FALSE(steps().empty());
    EXPECT_EQ(steps().front(), c.firstStep);
    EXPECT_EQ(steps().back(), c.lastStep);
    // Every row connects to an explicit location, and each one expects the stored mode to be
    // "gateway" whatever the outcome.
    EXPECT_EQ(connection_->lastConnectionModeValue, "gateway");
  }
}

// After makeConnected, all five connect entry points complete at once, with no drain, with
// kAlreadyConnected. None reaches the connection, none tells the delegate, and none rewrites the
// stored mode.
TEST_F(VpnSessionManagerTest, EveryConnectWhileConnectedEndsWith9156AndTellsNobody) {
  makeConnected();
  // Set to a value no gateway connect would write, so any mode change by a refused connect would
  // show here.
  connection_->lastConnectionModeValue = "freeCountry";
  manager_->connectWithReason(130, place("de"), keep());
  manager_->connectToOptimalWithReason(130, keep());
  manager_->connectToFreeCountryWithReason(130, keep());
  manager_->connectWithReason(130, "DE", std::nullopt, keep());
  manager_->connectWithReason(130, keep());
  EXPECT_EQ(codes_, std::vector<long>(5, HalcyraErrorDomain::kAlreadyConnected));
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 0u);
  EXPECT_EQ(connection_->lastConnectionModeValue, "freeCountry");
}

// Seeds the counter with 4 and builds a second manager afterwards; two successful connects must
// bring both the manager's counter and the stored setting to 6.
TEST_F(VpnSessionManagerTest, SuccessfulConnectsRaiseTheCounterAndItsSetting) {
  defaults_->setObject(PropertyValue(std::int64_t{4}), "connectionCounter");
  const auto manager = VpnSessionManager::create({.captivePortal = portal_,
                                                  .defaults = defaults_,
                                                  .delegate = delegate_,
                                                  .logger = logger_,
                                                  .hlcManagerv4 = hlc_,
                                                  .vpnConnection = connection_,
                                                  .wifiTracker = wifi_,
                                                  .eventsCounter = events_,
                                                  .mainQueue = main_,
                                                  .captivePortalConnectTimerQueue = timerQueue_});
  // answerWith answers every connect immediately, so both connects in the loop complete without a
  // completeNext.
  connection_->connectWithReasonAnswer.answerWith(false, false, std::nullopt);
  for (int i = 0; i < 2; ++i) manager->connectWithReason(130, place("de"), keep());
  EXPECT_EQ(manager->connectionCounter().value(), 6);
  EXPECT_EQ(defaults_->integerForKey("connectionCounter"), 6);
}

// With no mode and no location, the manager fetches the location list and the optimal references.
// It resolves the first reference ("fr") against the list, connects to "fr.example.net" and
// records the mode as "optimal". The criteria-mode argument is expected to be 1.
TEST_F(VpnSessionManagerTest, ConnectByModeFindsItsServer) {
  // Mode missing: optimal, through the backend's first reference.
  hlc_->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
  hlc_->optimalLocationsWithCriteriaModeAnswer.answerWith(
      std::make_shared<HLCOptimalLocationsList>(
          HLCOptimalLocationsList{{HLCLocationReference{.key = "fr"}}}),
      std::nullopt);
  manager_->connectWithReason(3, keep());
  auto connect = connection_->recorder.calls("connectWithReason").at(0);
  EXPECT_EQ(connect.arguments.at(1), PropertyValue("fr.example.net"));
  EXPECT_EQ(hlc_->recorder.calls("optimalLocationsWithCriteriaMode").at(0).arguments.at(0),
            PropertyValue(1));
  EXPECT_EQ(connection_->lastConnectionModeValue, "optimal");

  // Reason 7 reconnects to the present server; the fallback optimal one carries no location.
  connection_->recorder.clearCalls();
  delegate_->recorder.clearCalls();
  connection_->lastConnectionModeValue = "gateway";
  // The VPN manager's current server name becomes the target of the reason-7 reconnect in place of
  // any list lookup.
  vpnManager_->currentFqdnAnswer.answerWith("optimal.example.net", std::nullopt);
  manager_->connectWithReason(7, keep());
  connect = connection_->recorder.calls("connectWithReason").at(0);
  EXPECT_EQ(connect.arguments.at(1), PropertyValue("optimal.example.net"));
  EXPECT_EQ(delegate_->recorder.calls(),
            (std::vector<RecordedCall>{{"reconnecting", {7, PropertyValue()}}}));
  EXPECT_EQ(connection_->lastConnectionModeValue, "gateway");
}

// Both halves end with exactly one completion and one connectFailed after two optimal requests. A
// repeated backend error completes with the backend's own code (3) and leaves two log messages; an
// unknown reference completes with kLocationNotInList and never calls connect.
TEST_F(VpnSessionManagerTest, FallbacksThatLeadBackEndAtTheSecondFailure) {
  const platform::Error backendError{"HLC", 3, "no answer"};
  // Free country in mode freeCountry asks once more, then gives up.
  connection_->lastConnectionModeValue = "freeCountry";
  // answerWith rather than completeNext, so the retry meets the same error as the first request.
  hlc_->optimalLocationsWithCriteriaModeAnswer.answerWith(nullptr, backendError);
  manager_->connectToFreeCountryWithReason(3, keep());
  EXPECT_EQ(hlc_->recorder.count("optimalLocationsWithCriteriaMode"), 2u);
  EXPECT_EQ(codes_, std::vector<long>{3});
  EXPECT_EQ(delegate_->recorder.calls("connectFailed").size(), 1u);
  EXPECT_EQ(logger_->messages().size(), 2u);

  // An optimal reference the list does not know: connect to optimal once more, then 9015.
  hlc_->recorder.clearCalls();
  delegate_->recorder.clearCalls();
  codes_.clear();
  hlc_->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
  hlc_->optimalLocationsWithCriteriaModeAnswer.answerWith(
      std::make_shared<HLCOptimalLocationsList>(
          HLCOptimalLocationsList{{HLCLocationReference{.key = "gone"}}}),
      std::nullopt);
  manager_->connectToOptimalWithReason(3, keep());
  EXPECT_EQ(hlc_->recorder.count("optimalLocationsWithCriteriaMode"), 2u);
  EXPECT_EQ(codes_, std::vector<long>{HalcyraErrorDomain::kLocationNotInList});
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 0u);
  EXPECT_EQ(delegate_->recorder.calls("connectFailed").size(), 1u);
}

// An unknown explicit reference completes with kLocationNotInList and reports a null location to
// connectFailed. The backend sees a list fetch, a cache invalidation, a second fetch and an
// optimal-cache refresh, in that order.
TEST_F(VpnSessionManagerTest, UnknownGatewayReferenceFailsAndRefreshesTheList) {
  hlc_->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
  manager_->connect(130, HLCLocationReference{.key = "gone"}, ConnectionMode::gateway, keep());
  EXPECT_EQ(codes_, std::vector<long>{HalcyraErrorDomain::kLocationNotInList});
  EXPECT_EQ(delegate_->recorder.calls("connectFailed").at(0).arguments.at(2), PropertyValue());
  EXPECT_EQ(
      hlc_->recorder.names(),
      (std::vector<std::string>{"locationListWithCompletion", "locationListInvalidateCache",
                                "locationListWithCompletion", "optimalLocationsRefreshCache"}));
}

// The recent list lives as a JSON string under RecentLocationList inside the jsUserSettings
// dictionary; each row seeds it, reports the VPN up at a new location and reads the string back.
TEST_F(VpnSessionManagerTest, RecentLocationsKeepFiveMostRecentFirst) {
  // value(), at() and the dereference all throw or fail when the manager did not write the key,
  // which ends the row with a failure.
  const auto recent = [&] {
    const auto settings = defaults_->dictionaryForKey("jsUserSettings").value();
    return *settings.at("RecentLocationList").asString();
  };
  struct Case {
    std::optional<std::string> stored;
    std::string connectedTo;
    std::string expected;
  };
  // Row one: five entries plus "f" puts "f" first and drops the oldest, "e". Row two: a known "b"
  // moves to the front with its "name" dropped, while the id-less entry stays. Missing text,
  // non-JSON text and an entry with a numeric id each leave only the new entry.
  const Case cases[] = {
      {R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}])", "f",
       R"([{"id":"f"},{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])"},
      {R"([{"id":"a"},{"id":"b","name":"B"},{"name":"x"}])", "b",
       R"([{"id":"b"},{"id":"a"},{"name":"x"}])"},
      {std::nullopt, "a", R"([{"id":"a"}])"},
      {"not json", "a", R"([{"id":"a"}])"},
      {R"([{"id":1}])", "a", R"([{"id":"a"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectedTo);
    PropertyValue::Dictionary settings{{"ConnectionMode", "gateway"}};
    if (c.stored) settings.emplace("RecentLocationList", *c.stored);
    defaults_->setObject(settings, "jsUserSettings");
    connection_->currentLocationAnswer.answerWith(place(c.connectedTo), list_);
    manager_->vpnStateChanged(true);
    EXPECT_EQ(recent(), c.expected);
    // Other keys of jsUserSettings must survive the rewrite of the recent list.
    EXPECT_EQ(defaults_->dictionaryForKey("jsUserSettings")->at("ConnectionMode"),
              PropertyValue("gateway"));
  }
}

TEST_F(VpnSessionManagerTest, DisconnectsAnnounceWhatListenersNeed) {
  makeConnected(place("de"));
  connection_->currentLocationAnswer.answerWith(place("de"), list_);
  // The IP change reconnects at once: no disconnected step.
  for (const std::int32_t reason : {12, 134, 130}) {
    SCOPED_TRACE(reason);
    delegate_->recorder.clearCalls();
    connection_->disconnectReasonValue = reason;
    manager_->disconnectWithReason(reason, keep());
    connection_->connected().setValue(false);
    connection_->disconnectWithReasonAnswer.completeNext(std::nullopt);
    std::vector<std::string> expected{"disconnecting"};
    if (reason == 130) expected.push_back("disconnected");
    EXPECT_EQ(steps(), expected);
    // Brings the VPN back up so the next row again disconnects from a connected state.
    connection_->connected().setValue(true);
  }
  // A disconnect that left the VPN up announces it connected again.
  delegate_->recorder.clearCalls();
  // The loop left the VPN up, so a disconnect that fails with kConnectFailed is expected to yield
  // a "connected" step and to pass the error code to the completion.
  manager_->disconnectWithReason(130, keep());
  connection_->disconnectWithReasonAnswer.completeNext(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed));
  EXPECT_EQ(steps(), (std::vector<std::string>{"disconnecting", "connected"}));
  EXPECT_EQ(codes_.back(), HalcyraErrorDomain::kConnectFailed);
}

// With the real connection: a disconnect that cancels a connect still under way tells
// the listeners of the connect's end with the reason that connect had, so they pick the
// notification of a connect that did not come about (the kill switch's one while the
// switch blocks; not the quiet one of a change of location or of IP address).
// A connect that meets a stop is held by the connection, not here: the manager hands it
// over and answers it once, whether the connection drops it (a skipped connect) or runs it
// once the VPN is down.
TEST_F(VpnSessionManagerTest, AConnectThatMeetsAStopIsHeldByTheConnection) {
  connection_->currentLocationAnswer.answerWith(place("de"), list_);
  // Makes the fake connection hold the connect in afterStop instead of connecting, which leaves
  // the manager's completion unanswered.
  connection_->stopUnderWay = true;
  manager_->connectWithReason(129, place("de"), keep());
  drain();
  ASSERT_TRUE(connection_->afterStop.has_value());
  EXPECT_TRUE(codes_.empty());
  // Dropping the held connect without an error is expected to answer it with kAlreadyConnected and
  // a single "disconnected" step, with no connect sent.
  connection_->afterStop->dropped(std::nullopt);
  drain();
  EXPECT_EQ(codes_, std::vector<long>{HalcyraErrorDomain::kAlreadyConnected});
  EXPECT_EQ(steps(), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 0u);

  // Cleared so the next has_value() check is about the second connect rather than the first.
  connection_->afterStop.reset();
  manager_->connectWithReason(129, place("de"), keep());
  drain();
  ASSERT_TRUE(connection_->afterStop.has_value());
  connection_->stopUnderWay = false;
  // The stop is over before the held connect runs, so this time it reaches the connection once and
  // completes once.
  connection_->afterStop->run();
  drain();
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 1u);
  EXPECT_EQ(codes_.size(), 1u);
}

// Uses the real VpnConnection with fakes behind it. Each row builds a fresh connection, delegate
// and manager, starts a connect that cannot finish, and disconnects with the row's reason. Only
// one "disconnected" call may follow, and its first argument is 9 in every row. The connection
// keeps the row's reason and stays disconnecting.
TEST_F(VpnSessionManagerTest, ConnectCancelledByADisconnectEndsWithItsOwnReason) {
  struct Case {
    const char* name;
    std::int32_t disconnectReason;
    bool killSwitchActive;
  };
  const Case cases[] = {
      {"the user's disconnect while the kill switch blocks", 128, true},
      {"a change of location", 132, false},
      {"a change of IP address from the menu", 134, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the row's connection and manager exist, so both see this kill switch state from
    // their first call.
    killSwitch_->enabledObservable().setValue(c.killSwitchActive);
    killSwitch_->activeObservable().setValue(c.killSwitchActive);
    killSwitch_->stateAnswer.answerWith(c.killSwitchActive, c.killSwitchActive, false,
                                        std::nullopt);
    // The reachability check never answers: the connect stays under way.
    const auto connection = quillet::session::VpnConnection::create(
        {.pemmitClient = std::make_shared<quillet::testing::FakePemmitClient>(),
         .correlationId = std::make_shared<quillet::testing::FakeCorrelationId>("id"),
         .captivePortal = portal_,
         .defaults = defaults_,
         .ipInfo = ipInfo_,
         .killSwitch = killSwitch_,
         .reachability = std::make_shared<quillet::testing::FakeReachability>(),
         .hlcManager = hlc_,
         .vpnManager = vpnManager_,
         .reports = std::make_shared<quillet::testing::FakeConnectionReports>(),
         .notificationCenter = nullptr,
         .mainQueue = main_});
    const auto delegate = std::make_shared<Delegate>();
    const auto manager = VpnSessionManager::create({.captivePortal = portal_,
                                                    .defaults = defaults_,
                                                    .delegate = delegate,
                                                    .logger = logger_,
                                                    .hlcManagerv4 = hlc_,
                                                    .vpnConnection = connection,
                                                    .wifiTracker = wifi_,
                                                    .eventsCounter = events_,
                                                    .mainQueue = main_,
                                                    .captivePortalConnectTimerQueue = timerQueue_});
    // Runs anything that creating the connection and manager posted to the main queue before the
    // connect starts.
    drain();
    manager->connectWithReason(129, place("de"), keep());
    drain();
    ASSERT_TRUE(connection->connecting().value());

    manager->disconnectWithReason(c.disconnectReason, keep());
    drain();
    const auto told = delegate->recorder.calls("disconnected");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].arguments.at(0), PropertyValue(9));
    EXPECT_EQ(connection->disconnectReason(), c.disconnectReason);
    EXPECT_TRUE(connection->disconnecting().value());
  }
}

// A location change requested with reason 130 while connected must stop the VPN with 132 and
// reconnect to "fr.example.net" with 132. The delegate sees "disconnecting", then "disconnected",
// then a "reconnecting" step that carries 132.
TEST_F(VpnSessionManagerTest, ChangeOfLocationWhileConnectedUsesReason132) {
  makeConnected(place("de"));
  connection_->currentLocationAnswer.answerWith(place("de"), list_);
  connection_->disconnectReasonValue = 132;
  manager_->changeLocationWithReason(130, place("fr"), keep());
  EXPECT_EQ(connection_->recorder.calls("disconnectWithReasonThen").at(0).arguments.at(0),
            PropertyValue(132));
  // Dropping the VPN lets the fake connection hand back the follow-up connect it held in
  // afterStop, which the test then runs.
  connection_->connected().setValue(false);
  ASSERT_TRUE(connection_->afterStop.has_value());
  connection_->afterStop->run();
  drain();
  EXPECT_EQ(connection_->recorder.calls("connectWithReason").at(0).arguments,
            (PropertyValue::Array{132, "fr.example.net"}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"disconnecting", "disconnected", "reconnecting"}));
  EXPECT_EQ(delegate_->recorder.calls("reconnecting").at(0).arguments.at(0), PropertyValue(132));
}

// The first probe goes out at once with a 3-second timeout. Each loop tick answers every pending
// probe with true and then moves 5 s on, running to 200 s so that any probe after the deadline
// would be counted. No connect may happen, the timeout message is logged once and each probe's
// answer once.
TEST_F(VpnSessionManagerTest, DeferredConnectProbesAtOnceThenEveryFiveSecondsUntilItsDeadline) {
  manager_->connectWhenCaptivePortalAuthorized();
  drain();
  ASSERT_EQ(portal_->recorder.calls("detectWithTimeout"),
            (std::vector<RecordedCall>{{"detectWithTimeout", {3.0}}}));
  for (int second = 5; second <= 200; second += 5) {
    portal_->detectWithTimeoutAnswer.completeAll(true, std::nullopt);
    advance(5s);
  }
  // Probes at 0, 5, …, 85 s; the tick at 90 s ends it.
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 18u);
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 0u);
  const auto messages = logger_->messages();
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Captive portal not authorized in timeout"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Captive portal detection - kidnapped: true, error: nil"),
            18);
}

TEST_F(VpnSessionManagerTest, DeferredConnectConnectsWithReason4OnceThePortalIsOpen) {
  // While the VPN is up an open portal changes nothing and the probes go on.
  makeConnected();
  // False answers every probe from here on; while the VPN is up that answer must not start a
  // connect.
  portal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
  manager_->connectWhenCaptivePortalAuthorized();
  drain();
  advance(5s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  EXPECT_TRUE(steps().empty());

  // With the VPN down, the next tick's false answer is expected to produce one "connecting" step
  // with reason 4 and no location. Thirty more seconds add no probe beyond the third, so the
  // deferred connect has ended.
  connection_->connected().setValue(false);
  delegate_->recorder.clearCalls();
  advance(5s);
  EXPECT_EQ(delegate_->recorder.calls("connecting"),
            (std::vector<RecordedCall>{{"connecting", {4, PropertyValue()}}}));
  advance(30s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
}

TEST_F(VpnSessionManagerTest, OnlyOneDeferredConnectRunsAndAConnectStopsIt) {
  // Two requests each probe once at once (2 probes), but after 5 s there is only a third probe and
  // not a fourth, so a single timer drives the probing.
  manager_->connectWhenCaptivePortalAuthorized();
  manager_->connectWhenCaptivePortalAuthorized();
  drain();
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 2u);
  advance(5s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
  manager_->connectWithReason(130, place("de"), keep());
  advance(20s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 3u);
  // A probe answered after the stop starts nothing.
  portal_->detectWithTimeoutAnswer.completeAll(false, std::nullopt);
  drain();
  EXPECT_EQ(connection_->recorder.count("connectWithReason"), 1u);
}

// After a successful connect the probe waits 10 s (none at 9 s) and uses a 10-second timeout. A
// probe error leaves a kill-switch-protected VPN up. Otherwise it disconnects with 16 and reports
// a connect failure with reason 16, whose chain is session-connect-failed, then communication
// error, then timed out.
TEST_F(VpnSessionManagerTest, ProbeErrorAfterAConnectEndsItUnlessTheKillSwitchIsOn) {
  for (const bool killSwitchOn : {true, false}) {
    SCOPED_TRACE(killSwitchOn);
    killSwitch_->enabledObservable().setValue(killSwitchOn);
    connection_->recorder.clearCalls();
    portal_->recorder.clearCalls();
    manager_->connectWithReason(130, place("de"), keep());
    // Completes this row's pending connect before makeConnected, so the connect counts as
    // successful and arms the 10-second check.
    connection_->connectWithReasonAnswer.completeNext(false, false, std::nullopt);
    makeConnected(place("de"));
    advance(9s);
    EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 0u);
    advance(1s);
    ASSERT_EQ(portal_->recorder.calls("detectWithTimeout").at(0).arguments.at(0),
              PropertyValue(10.0));
    portal_->detectWithTimeoutAnswer.completeNext(
        false, HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut));
    if (killSwitchOn) {
      EXPECT_EQ(connection_->recorder.count("disconnectWithReason"), 0u);
    } else {
      EXPECT_EQ(connection_->recorder.calls("disconnectWithReason").at(0).arguments.at(0),
                PropertyValue(16));
      connection_->connected().setValue(false);
      connection_->disconnectWithReasonAnswer.completeNext(std::nullopt);
      EXPECT_EQ(delegate_->failureChains.back(),
                (std::vector<long>{HalcyraErrorDomain::kSessionConnectFailed,
                                   HalcyraErrorDomain::kCommunicationError,
                                   HalcyraErrorDomain::kTimedOut}));
      EXPECT_EQ(delegate_->recorder.calls("connectFailed").back().arguments.at(0),
                PropertyValue(16));
    }
    // Leaves the VPN down; a connect while connected would be refused as already connected and
    // would arm no check in the next row.
    connection_->connected().setValue(false);
  }
}

// The first connect's check would be due at 10 s, when the second connect is only 5 s old; no
// probe runs then, and exactly one runs 10 s after the second connect.
TEST_F(VpnSessionManagerTest, OnlyTheLatestConnectIsCheckedAfterTenSeconds) {
  connection_->connectWithReasonAnswer.answerWith(false, false, std::nullopt);
  manager_->connectWithReason(130, place("de"), keep());
  makeConnected();
  advance(5s);
  connection_->connected().setValue(false);
  manager_->connectWithReason(130, place("de"), keep());
  makeConnected();
  advance(5s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 0u);
  advance(5s);
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);
}

TEST_F(VpnSessionManagerTest, PortalAnswerThroughTheTunnelAsksAboutTheSessionsAuthorization) {
  // s1 is the session the VPN comes up with; only a later change of session while connected starts
  // a probe.
  ipInfo_->sessionDetails().setValue(quillet::SessionDetails{.realAddress = "", .sessionId = "s1"});
  makeConnected(place("de"));
  // A new session while connected runs the probe, which never disconnects for an error.
  ipInfo_->sessionDetails().setValue(quillet::SessionDetails{.realAddress = "", .sessionId = "s2"});
  // Setting the same session id again must not start a second probe.
  ipInfo_->sessionDetails().setValue(quillet::SessionDetails{.realAddress = "", .sessionId = "s2"});
  EXPECT_EQ(portal_->recorder.count("detectWithTimeout"), 1u);
  portal_->detectWithTimeoutAnswer.completeNext(
      false, HalcyraErrorDomain::make(HalcyraErrorDomain::kTimedOut));
  EXPECT_EQ(connection_->recorder.count("disconnectWithReason"), 0u);

  ipInfo_->sessionDetails().setValue(quillet::SessionDetails{.realAddress = "", .sessionId = "s3"});
  // A true answer for session s3 disconnects with 13. The authorization query that follows the
  // disconnect asks about s3, and result 3 reaches the delegate as authorizationError with 3.
  portal_->detectWithTimeoutAnswer.completeNext(true, std::nullopt);
  EXPECT_EQ(connection_->recorder.calls("disconnectWithReason").at(0).arguments.at(0),
            PropertyValue(13));
  connection_->connected().setValue(false);
  connection_->disconnectWithReasonAnswer.completeNext(std::nullopt);
  EXPECT_EQ(hlc_->recorder.calls("authorizationResultWithSessionId:completion:").at(0).arguments,
            (PropertyValue::Array{"s3"}));
  hlc_->authorizationResultWithSessionIdAnswer.completeNext(
      static_cast<quillet::HLCAuthorizationResult>(3), 0, std::nullopt);
  EXPECT_EQ(delegate_->recorder.calls("authorizationError").at(0).arguments.at(0),
            PropertyValue(3));
}

// For each row the VPN is made connected on network "home" before the fake connection reports a
// system disconnect. A changed network list pulses systemDisconnect true and then false without
// asking the backend. An unchanged list asks for the session's authorization once: result 0
// pulses, result 3 reports authorizationError instead.
TEST_F(VpnSessionManagerTest, SystemDisconnectIsExplainedByNetworksOrAuthorization) {
  struct Case {
    bool networksChanged;
    std::int32_t result;
    std::vector<bool> pulses;
    bool authorizationError;
  };
  const Case cases[] = {
      {true, 3, {true, false}, false},
      {false, 0, {true, false}, false},
      {false, 3, {}, true},
  };
  std::vector<bool> pulses;
  // Registered once for all rows; each row clears pulses first, so values seen at registration or
  // in earlier rows are not counted.
  manager_->systemDisconnect().observe([&](bool value, bool) { pulses.push_back(value); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networksChanged);
    pulses.clear();
    hlc_->recorder.clearCalls();
    // Reset to "home" before connecting in each row, so the switch to "cafe" after makeConnected
    // is the only network change a row makes.
    wifi_->networkDisplayNames().setValue({"home"});
    makeConnected();
    if (c.networksChanged) wifi_->networkDisplayNames().setValue({"cafe"});
    hlc_->authorizationResultWithSessionIdAnswer.answerWith(
        static_cast<quillet::HLCAuthorizationResult>(c.result), 0, std::nullopt);
    connection_->onSystemDisconnect("s1");
    EXPECT_EQ(pulses, c.pulses);
    EXPECT_EQ(hlc_->recorder.count("authorizationResultWithSessionId:completion:"),
              c.networksChanged ? 0u : 1u);
    EXPECT_EQ(delegate_->recorder.count("authorizationError"), c.authorizationError ? 1u : 0u);
    // Leaves the VPN down so the next row's makeConnected is a real transition.
    connection_->connected().setValue(false);
  }
}

}  // namespace
