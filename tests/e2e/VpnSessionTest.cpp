// The agent's session layer end to end: the session manager and the VPN connection over
// the VPN profile manager, with the real daemon, the file-driven backend controller and
// the simulated connection engine under a temporary root. The neighbours outside that
// chain (telemetry, captive portal, reachability, kill switch, IP information, Wi-Fi)
// are fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/frameworks/HLControllerClient/HLCFileManagerClient.h"
#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/channel/HLCManagerv4.h"
#include "quillet/channel/Service.h"
#include "quillet/channel/VpnManagerProfile.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/session/TelemetryConnectionReports.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/session/VpnSessionManager.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeEventsCounter.h"
#include "quillet/testing/FakeIdentityProviding.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnProbe.h"
#include "quillet/testing/FakeWebLocale.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/RecordingStateChanged.h"
#include "tests/e2e/DaemonProcess.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::PropertyValue;
using platform::netconfig::ConnectionEngine;
using quillet::testing::RecordedCall;

// Builds the whole session chain for each test and drives it through two cases: a connect followed
// by a requested disconnect, and a connect that the engine later drops. The agent's three queues
// run only when the test drains them, on a stepping clock shared with the engine, while the daemon
// answers in real time; runUntil alternates draining with single clock steps until a condition
// holds. SetUp waits for the daemon, the service channel and the service secret before building
// the chain. It ends once the delegate has seen the first "disconnected" report, with the record
// cleared, and TearDown removes the observer and restores the engine it replaced.
constexpr const char* kServiceName = "VyrTulnet VPN";
// The first optimal location of the file-driven controller's built-in list.
constexpr const char* kOptimalKey = "nl-ams";
// The server name expected for the optimal location: the racoon configuration file is named after
// it, and connect and disconnect telemetry carry it.
constexpr const char* kOptimalFqdn = "nl-ams.vpn.example.net";
// Given to the fake IP information as the real address before the controller is built, and
// returned again as the real address in the fake's connect answer.
constexpr const char* kRealAddress = "198.51.100.7";
// What the status menu's Connect and Disconnect commands pass.
constexpr std::int32_t kMenuReason = 130;
// The connection's disconnect reason for a drop it did not ask for.
constexpr std::int32_t kDroppedReason = 4;

// A virtual clock that moves only to its next pending call, and only when that call is
// due within a horizon. The product's short delays (settling, the engine's steps) pass
// at once, while its long guards (the connect and disconnect timers) cannot fire just
// because the daemon, a real process, is slow on a loaded machine.
class SteppingClock final : public platform::Clock {
 public:
  TimePoint now() const override { return clock_.now(); }
  WallTime wallNow() const override { return clock_.wallNow(); }

  // Wraps each call so that it drops its own deadline entry before running, which keeps deadlines_
  // holding only calls still pending. The id is shared through a pointer because the wrapper has
  // to exist before the wrapped clock hands the id out.
  TimerId schedule(TimePoint deadline, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    auto id = std::make_shared<TimerId>(0);
    *id = clock_.schedule(deadline, [this, id, fire = std::move(fire)] {
      {
        std::lock_guard fired(mutex_);
        deadlines_.erase(*id);
      }
      fire();
    });
    deadlines_[*id] = deadline;
    return *id;
  }

  // Forgetting the deadline here keeps stepWithin from moving time toward a call that will no
  // longer fire.
  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    deadlines_.erase(id);
    clock_.cancel(id);
  }

  // Moves to the earliest pending call when it falls due within `horizon`, firing it.
  void stepWithin(Duration horizon) {
    // Finds the earliest deadline under the lock and advances outside it, because advancing fires
    // the call and the wrapper made in schedule locks the same mutex. For example, with the clock
    // at t and calls due at t+500ms and t+4s, a 1s horizon advances 500ms and fires the first
    // call; with only the t+4s call left, nothing moves.
    std::optional<TimePoint> earliest;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, deadline] : deadlines_) {
        if (!earliest || deadline < *earliest) earliest = deadline;
      }
    }
    const TimePoint current = clock_.now();
    if (!earliest || *earliest > current + horizon) return;
    // The clamp keeps the step from going negative when the earliest deadline is already past.
    clock_.advance(std::max(*earliest - current, Duration::zero()));
  }

 private:
  platform::VirtualClock clock_;
  std::mutex mutex_;
  // Deadline of each pending call by its id; the lowest one decides the next step.
  std::map<TimerId, TimePoint> deadlines_;
};

using Delegate = quillet::testing::RecordingStateChanged<quillet::VpnSessionManagerStateChanged>;

// A session request's outcome, told on whichever thread completes it: 0 for success,
// else the error's code.
class Outcome {
 public:
  // The completion holds the shared state rather than the Outcome, so it may run on any thread and
  // after the Outcome is gone; a later call overwrites the code.
  quillet::VpnSessionManagerProtocol::Completion completion() const {
    return [state = state_](const platform::OptionalError& error) {
      std::lock_guard lock(state->mutex);
      state->code = error ? error->code : 0;
    };
  }
  // Empty until the completion has run.
  std::optional<long> code() const {
    std::lock_guard lock(state_->mutex);
    return state_->code;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<long> code;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Owns the daemon, the clock and queues, the fakes and the session chain; members built from
// others are declared after them, because members initialise in declaration order.
class VpnSessionTest : public ::testing::Test {
 protected:
  // Delays of the connect and disconnect steps pass within this horizon; the engine's
  // drop does not.
  static constexpr auto kStepHorizon = 1s;
  // Longer than kStepHorizon, so the drop can fire only when a test steps with a wider horizon.
  static constexpr auto kDropDelay = 4s;

  void SetUp() override {
    // The root is prepared and the agent installed before the daemon is started under it.
    root_.openToOtherUsers();
    root_.installThisProgramAsAgent();
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
    // Makes the simulated engine the shared one for the whole test; the engine it replaces is kept
    // for TearDown to put back.
    previousEngine_ = ConnectionEngine::setShared(engine_);
    engine_->setBehaviour(behaviour_);

    // Built on its own clock (see channelClock_); the wait is in real time because the channel
    // connects to the daemon.
    service_ = quillet::Service::create(channelClock_);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return service_->proxy()->connected(); }, 30s));

    // The controller ranks locations from the real address, which it waits for when unknown.
    ipInfo_->realAddressInfo().setValue(platform::ipinfo::IPAddressInfo{.address = kRealAddress});
    // The controller runs on the test's main queue, with a file-driven client on the stepping
    // clock in place of a network one.
    quillet::channel::HLCManagerv4::Dependencies controller;
    controller.identity = std::make_shared<quillet::testing::FakeIdentityProviding>();
    controller.defaults = defaults_;
    controller.ipInfo = ipInfo_;
    controller.webLocale = std::make_shared<quillet::testing::FakeWebLocale>();
    controller.clientFactory = platform::frameworks::hlc::HLCFileManagerClient::factory(clock_);
    controller.bundle = agentBundle();
    controller.mainQueue = main_;
    controller.logger = logger_;
    hlcManager_ = quillet::channel::HLCManagerv4::create(std::move(controller));
    ASSERT_TRUE(hlcManager_);

    networkConnection_ = quillet::session::NetworkConnection::create(kServiceName, main_);
    ASSERT_TRUE(networkConnection_);
    profile_ = quillet::VpnManagerProfile::create({.networkConnection = networkConnection_,
                                                   .service = service_,
                                                   .hlcManager = hlcManager_,
                                                   .mainQueue = main_,
                                                   .logger = logger_});

    // The daemon may answer before it has made the shared secret that a connect proves
    // itself with.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] {
          // Each poll asks afresh with a new promise and blocks on its answer; a successful result
          // ends the wait, and an error polls again.
          auto secret = std::make_shared<std::promise<bool>>();
          auto found = secret->get_future();
          profile_->serviceSecret(false, [secret](platform::Result<std::string> value) {
            secret->set_value(value.ok());
          });
          return found.get();
        },
        30s));

    // Fixed answers from the fakes for the rest of the test.
    reachability_->flagsValue = 2;
    reachability_->networkReachableValue = true;
    reachability_->checkWithTimeoutAnswer.answerWith(false, std::nullopt, 2);
    killSwitch_->stateAnswer.answerWith(false, false, false, std::nullopt);
    // This address, here and in the connect answer, is the one the drop's telemetry later reports
    // as field 6.
    ipInfo_->publicIpAddressValue = "203.0.113.9";
    ipInfo_->onConnectAnswer.answerWith("203.0.113.9", kRealAddress);

    // Every queue the reports ask for is reportQueue_, whatever its name, so drain() runs them
    // all.
    reports_ = std::make_shared<quillet::TelemetryConnectionReports>(
        quillet::TelemetryConnectionReports::Dependencies{
            .pemmitClient = pemmit_,
            .correlationId = correlationId_,
            .captivePortal = captivePortal_,
            .reachability = reachability_,
            .ipInfo = ipInfo_,
            .vpnProbe = std::make_shared<quillet::testing::FakeVpnProbe>(),
            .logExport = nullptr,
            .applicationLogTail = nullptr,
            .bundleIdentifier = "com.example.agent",
            .mainQueue = main_,
            .makeQueue = [this](const std::string&) { return reportQueue_; }});
    connection_ = quillet::session::VpnConnection::create({.pemmitClient = pemmit_,
                                                           .correlationId = correlationId_,
                                                           .captivePortal = captivePortal_,
                                                           .defaults = defaults_,
                                                           .ipInfo = ipInfo_,
                                                           .killSwitch = killSwitch_,
                                                           .reachability = reachability_,
                                                           .hlcManager = hlcManager_,
                                                           .vpnManager = profile_,
                                                           .reports = reports_,
                                                           .notificationCenter = nullptr,
                                                           .mainQueue = main_});
    // The captive-portal connect timer runs on timerQueue_, which drain() also runs.
    sessionManager_ = quillet::session::VpnSessionManager::create(
        {.captivePortal = captivePortal_,
         .defaults = defaults_,
         .delegate = delegate_,
         .logger = logger_,
         .hlcManagerv4 = hlcManager_,
         .vpnConnection = connection_,
         .wifiTracker = std::make_shared<quillet::testing::FakeWiFiTracker>(),
         .eventsCounter = std::make_shared<quillet::testing::FakeEventsCounter>(),
         .mainQueue = main_,
         .captivePortalConnectTimerQueue = timerQueue_});
    // Counts only true pulses; the tests expect none for a requested disconnect and one for a
    // drop.
    systemDisconnectObservation_ =
        sessionManager_->systemDisconnect().observe([this](bool pulse, bool) {
          if (pulse) ++systemDisconnects_;
        });
    // The connection's first report, of no service, reaches the delegate as the start.
    ASSERT_TRUE(runUntil([&] { return steps() == std::vector<std::string>{"disconnected"}; }));
    // Cleared so that each test's records start after the initial report.
    delegate_->recorder.clearCalls();
  }

  // The observation is removed first because its callback captures this fixture.
  void TearDown() override {
    if (sessionManager_)
      sessionManager_->systemDisconnect().removeObservation(systemDisconnectObservation_);
    if (service_) service_->proxy()->disconnect();
    // Puts back the engine that SetUp replaced.
    ConnectionEngine::setShared(previousEngine_);
  }

  // Writes a minimal agent bundle under the root, with the Controllerv4 values the controller
  // reads, and loads it. The write calls return an error value, so EXPECT_FALSE checks that each
  // succeeded without stopping the test.
  std::shared_ptr<const platform::Bundle> agentBundle() const {
    const std::string path = (root_.path() / "Quillet.app/Contents").string();
    EXPECT_FALSE(platform::createDirectories(path, 0755));
    EXPECT_FALSE(platform::PropertyList::writeFile(
        path + "/Info.plist",
        PropertyValue::Dictionary{{"Controllerv4",
                                   PropertyValue::Dictionary{
                                       {"PackageName", "com.example.agent"},
                                       {"ProductionURL", "https://controller.example.net"},
                                       {"StageURL", "https://stage.example.net"},
                                       {"VpnNamePrefix", "vyr-"},
                                   }}},
        platform::PropertyList::Format::Xml, 0644));
    return platform::Bundle::load(path);
  }

  // Runs the three driven queues until a whole pass runs nothing, because a job on one queue may
  // post to another; returns how many jobs ran in all.
  std::size_t drain() {
    std::size_t total = 0;
    for (;;) {
      const std::size_t ran = main_->drain() + timerQueue_->drain() + reportQueue_->drain();
      if (ran == 0) return total;
      total += ran;
    }
  }

  // Runs the agent's queues, moving virtual time on to calls due within `horizon`, until
  // `condition` holds. Daemon replies arrive in real time meanwhile.
  bool runUntil(const std::function<bool()>& condition,
                platform::Clock::Duration horizon = kStepHorizon) {
    // Each poll drains, checks, steps the clock once to the next call within the horizon, drains
    // what that step released and checks again. After 60 s of real time it gives up and returns
    // false.
    return platform::testing::waitUntil(
        [&] {
          drain();
          if (condition()) return true;
          clock_->stepWithin(horizon);
          drain();
          return condition();
        },
        60s);
  }

  // Names of the delegate calls recorded since the last clear, in order.
  std::vector<std::string> steps() const { return delegate_->recorder.names(); }

  // Connects as the status menu does and waits until the session and its delegate know it
  // is connected.
  void connect() {
    // The second wait does not assume that the completion comes after the session's connected
    // value and the delegate's final "connected" report. The first failure message shows how many
    // steps were recorded.
    const Outcome outcome;
    sessionManager_->connectWithReason(kMenuReason, outcome.completion());
    ASSERT_TRUE(runUntil([&] { return outcome.code().has_value(); })) << steps().size();
    ASSERT_EQ(outcome.code(), 0);
    ASSERT_TRUE(runUntil([&] {
      return sessionManager_->connected().value() && !steps().empty() &&
             steps().back() == "connected";
    }));
  }

  // The status of the single network service in the in-force preferences. Returns
  // kConnectionInvalid when there is no services dictionary or when it holds other than exactly
  // one service.
  std::int32_t serviceStatus() const {
    const PropertyValue inForce(platform::netconfig::Preferences::inForce());
    const PropertyValue* services = inForce.find("NetworkServices");
    if (!services || !services->asDictionary() || services->asDictionary()->size() != 1) {
      return platform::netconfig::kConnectionInvalid;
    }
    return platform::netconfig::ConnectionStatusStore::read(
        services->asDictionary()->begin()->first);
  }

  // Uses the non-throwing exists, so a missing racoon run folder counts as no entry.
  bool racoonEntryPresent() const {
    std::error_code ignored;
    return std::filesystem::exists(
        root_ / (std::string(ConnectionEngine::kRacoonRunFolder) + "/" + kOptimalFqdn + ".conf"),
        ignored);
  }

  // The string "key" of a recorded location argument. Returns nothing when the location has no key
  // or the key is not a string, as with a connect made before the optimal location is known.
  static std::optional<std::string> recordedKey(const PropertyValue& location) {
    const PropertyValue* key = location.find("key");
    return key && key->asString() ? std::optional<std::string>(*key->asString()) : std::nullopt;
  }

  // Declared first, because HOME, the daemon and the defaults file all live under it.
  TemporaryRoot root_;
  // HOME points into the root for the fixture's lifetime.
  const platform::testing::ScopedEnvironment home_{"HOME", (root_.path() / "home").string()};
  std::unique_ptr<DaemonProcess> daemon_;
  // Drives the three queues and the engine, so a single step reaches both the agent's delays and
  // the engine's.
  const std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  // The service channel's reconnection timers stay still on a clock of their own.
  const std::shared_ptr<platform::VirtualClock> channelClock_ =
      std::make_shared<platform::VirtualClock>();
  const std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  const std::shared_ptr<platform::DispatchQueue> timerQueue_ =
      platform::DispatchQueue::createDriven("captivePortalConnectTimerQueue", clock_);
  const std::shared_ptr<platform::DispatchQueue> reportQueue_ =
      platform::DispatchQueue::createDriven("reports", clock_);
  const std::shared_ptr<ConnectionEngine> engine_ = ConnectionEngine::create(clock_);
  // The connect and disconnect delays fall inside kStepHorizon; the drop delay does not.
  const ConnectionEngine::Behaviour behaviour_{.outcome = ConnectionEngine::Outcome::kConnect,
                                               .connectDelay = 500ms,
                                               .dropDelay = kDropDelay,
                                               .disconnectDelay = 200ms};
  std::shared_ptr<ConnectionEngine> previousEngine_;
  const std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath((root_.path() / "home/suite.plist").string());
  const std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  const std::shared_ptr<quillet::testing::FakePemmitClient> pemmit_ =
      std::make_shared<quillet::testing::FakePemmitClient>();
  const std::shared_ptr<quillet::testing::FakeCorrelationId> correlationId_ =
      std::make_shared<quillet::testing::FakeCorrelationId>("id");
  const std::shared_ptr<quillet::testing::FakeCaptivePortal> captivePortal_ =
      std::make_shared<quillet::testing::FakeCaptivePortal>(main_);
  const std::shared_ptr<quillet::testing::FakeReachability> reachability_ =
      std::make_shared<quillet::testing::FakeReachability>(main_);
  const std::shared_ptr<quillet::testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<quillet::testing::FakeKillSwitch>(main_);
  const std::shared_ptr<quillet::testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>(main_);
  const std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>(nullptr);
  std::shared_ptr<quillet::Service> service_;
  std::shared_ptr<quillet::channel::HLCManagerv4> hlcManager_;
  std::shared_ptr<quillet::session::NetworkConnection> networkConnection_;
  std::shared_ptr<quillet::VpnManagerProfile> profile_;
  std::shared_ptr<quillet::TelemetryConnectionReports> reports_;
  std::shared_ptr<quillet::session::VpnConnection> connection_;
  std::shared_ptr<quillet::session::VpnSessionManager> sessionManager_;
  std::shared_ptr<quillet::Observable<bool>::Observation> systemDisconnectObservation_;
  std::atomic<int> systemDisconnects_ = 0;
};

TEST_F(VpnSessionTest, ConnectsToTheOptimalLocationAndDisconnectsOnRequest) {
  connect();
  // Connecting without a location while the optimal one is looked up, then with it.
  const auto calls = delegate_->recorder.calls();
  ASSERT_EQ(steps(), (std::vector<std::string>{"connecting", "connecting", "connected"}));
  EXPECT_EQ(recordedKey(calls.at(0).arguments.at(1)), std::nullopt);
  // Every report up to and including connected carries the menu reason as its first argument.
  for (const RecordedCall& call : calls) {
    EXPECT_EQ(call.arguments.at(0), PropertyValue(kMenuReason)) << call.name;
  }
  EXPECT_EQ(recordedKey(calls.at(1).arguments.at(1)), kOptimalKey);
  EXPECT_EQ(recordedKey(calls.at(2).arguments.at(1)), kOptimalKey);
  // The engine's effect shows in the shared status store and in the racoon file under the root.
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected);
  EXPECT_TRUE(racoonEntryPresent());
  // One successful connect so far in this fixture.
  EXPECT_EQ(sessionManager_->connectionCounter().value(), 1);
  EXPECT_EQ(sessionManager_->connectionMode(), quillet::ConnectionMode::optimal);
  // The location the session reached heads the recent locations.
  const auto settings = defaults_->dictionaryForKey("jsUserSettings");
  ASSERT_TRUE(settings && settings->count("RecentLocationList"));
  EXPECT_EQ(nlohmann::json::parse(*settings->at("RecentLocationList").asString()),
            nlohmann::json::parse(R"([{"id":"nl-ams"}])"));
  // Telemetry goes through the report queue, so it is waited for rather than checked at once;
  // argument 5 is the server name.
  ASSERT_TRUE(runUntil([&] { return pemmit_->recorder.count("connectSuccessEvent") == 1; }));
  EXPECT_EQ(pemmit_->recorder.calls("connectSuccessEvent").at(0).arguments.at(5),
            PropertyValue(kOptimalFqdn));

  // Cleared so that only the disconnect's reports are compared.
  delegate_->recorder.clearCalls();
  const Outcome outcome;
  sessionManager_->disconnectWithReason(kMenuReason, outcome.completion());
  ASSERT_TRUE(runUntil([&] { return outcome.code().has_value(); }));
  EXPECT_EQ(outcome.code(), 0);
  ASSERT_TRUE(runUntil([&] { return !steps().empty() && steps().back() == "disconnected"; }));
  EXPECT_EQ(steps(), (std::vector<std::string>{"disconnecting", "disconnected"}));
  EXPECT_EQ(delegate_->recorder.calls("disconnected").back().arguments.at(0),
            PropertyValue(kMenuReason));
  EXPECT_FALSE(sessionManager_->connected().value());
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected);
  EXPECT_FALSE(racoonEntryPresent());
  // A requested disconnect raises no system-disconnect pulse.
  EXPECT_EQ(systemDisconnects_, 0);
  // A requested disconnect is reported as the user's, without an error.
  ASSERT_TRUE(runUntil([&] { return pemmit_->recorder.count("disconnectEvent") == 1; }));
  const auto report = pemmit_->recorder.calls("disconnectEvent").at(0).arguments;
  EXPECT_EQ(report.at(0), PropertyValue(1));
  EXPECT_EQ(report.at(7), PropertyValue(kMenuReason));
  EXPECT_EQ(report.at(8), PropertyValue(0));
}

TEST_F(VpnSessionTest, AConnectionDroppedByTheEngineIsReportedAsASystemDisconnect) {
  // Keeps the fixture's delays and changes only the outcome, to a drop after kDropDelay.
  ConnectionEngine::Behaviour drop = behaviour_;
  drop.outcome = ConnectionEngine::Outcome::kDrop;
  drop.dropDelay = kDropDelay;
  engine_->setBehaviour(drop);
  // connect() steps within kStepHorizon, so the drop cannot fire while it waits.
  connect();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected);
  delegate_->recorder.clearCalls();

  // Only now may time reach the drop.
  ASSERT_TRUE(runUntil([&] { return systemDisconnects_ == 1; }, kDropDelay + 1s));
  // The delegate's report is waited for separately from the pulse rather than assumed to arrive
  // with it.
  ASSERT_TRUE(runUntil([&] { return !steps().empty(); }));
  EXPECT_EQ(steps(), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(delegate_->recorder.calls("disconnected").back().arguments.at(0),
            PropertyValue(kDroppedReason));
  // The drop report still names the location the session was on.
  EXPECT_EQ(recordedKey(delegate_->recorder.calls("disconnected").back().arguments.at(1)),
            kOptimalKey);
  EXPECT_EQ(sessionManager_->disconnectReason(), kDroppedReason);
  EXPECT_FALSE(sessionManager_->connected().value());
  // The connection is not left in its disconnecting state after a drop.
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected);
  EXPECT_FALSE(racoonEntryPresent());

  // The drop goes to telemetry as the system's, with the engine's error.
  ASSERT_TRUE(runUntil([&] { return pemmit_->recorder.count("disconnectEvent") == 1; }));
  const auto report = pemmit_->recorder.calls("disconnectEvent").at(0).arguments;
  // Field 0 is 2 here, against 1 for the requested disconnect; fields 5 and 6 are the server name
  // and the address the fake IP information gives.
  EXPECT_EQ(report.at(0), PropertyValue(2));
  EXPECT_EQ(report.at(5), PropertyValue(kOptimalFqdn));
  EXPECT_EQ(report.at(6), PropertyValue("203.0.113.9"));
  EXPECT_EQ(report.at(7), PropertyValue(kDroppedReason));
  EXPECT_EQ(report.at(8), PropertyValue(50));
  EXPECT_EQ(report.at(11), PropertyValue("Racoon error"));
}

}  // namespace
}  // namespace e2e
