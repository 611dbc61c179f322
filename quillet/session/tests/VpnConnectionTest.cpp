#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/channel/testing/AgentLogRecorder.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeConnectionReports.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnManager.h"

using namespace std::chrono_literals;

namespace {

using platform::PropertyValue;
using quillet::HalcyraErrorDomain;
using quillet::session::VpnConnection;

// What a connect's completion received.
struct ConnectResult {
  bool skipped = false;
  bool captivePortal = false;
  std::optional<long> code{};
};

class VpnConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hlc_->controllerAddressValue = "https://controller.example.net:8443/v4";
    killSwitch_->stateAnswer.answerWith(false, false, false, std::nullopt);
    reachability_->flagsValue = 2;
    connection_ = createConnection(manager_, nullptr, main_);
    connection_->setOnSystemDisconnect([this](const std::optional<std::string>& sessionId) {
      systemDisconnects_.push_back(sessionId);
    });
    connection_->setOnSystemConnect([this] { ++systemConnects_; });
    main_->drain();  // the first report, of status 0
  }

  // A connection over the fixture's fakes, with its own service, centre and main queue.
  std::shared_ptr<VpnConnection> createConnection(
      std::shared_ptr<quillet::testing::FakeVpnManager> service,
      std::shared_ptr<platform::DistributedNotificationCenter> center,
      std::shared_ptr<platform::DispatchQueue> mainQueue) {
    return VpnConnection::create({.pemmitClient = pemmit_,
                                  .correlationId = correlationId_,
                                  .captivePortal = captivePortal_,
                                  .defaults = defaults_,
                                  .ipInfo = ipInfo_,
                                  .killSwitch = killSwitch_,
                                  .reachability = reachability_,
                                  .hlcManager = hlc_,
                                  .vpnManager = std::move(service),
                                  .reports = reports_,
                                  .notificationCenter = std::move(center),
                                  .mainQueue = std::move(mainQueue)});
  }

  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    main_->drain();
  }

  // Starts a connect and keeps its result in `results_[index]`.
  std::size_t connect(std::int32_t reason, std::optional<std::string> fqdn = std::nullopt) {
    const std::size_t index = results_.size();
    results_.emplace_back();
    completions_.resize(results_.size());
    connection_->connectWithReason(
        reason, fqdn,
        [this, index](bool skipped, bool portal, const platform::OptionalError& error) {
          results_[index] = ConnectResult{skipped, portal,
                                          error ? std::optional<long>(error->code) : std::nullopt};
          ++completions_[index];
        });
    main_->drain();
    return index;
  }

  // A connect that passed the reachability check and asked the manager to connect.
  std::size_t connectToManager(std::int32_t reason) {
    reachability_->checkWithTimeoutAnswer.answerWith(false, std::nullopt, 2);
    const std::size_t index = connect(reason, "vpn1.example.net");
    EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
    return index;
  }

  void status(std::int64_t newStatus) {
    const std::int64_t old = manager_->statusValue;
    manager_->statusValue = newStatus;
    connection_->vpnManagerStatusChanged(newStatus, old);
    main_->drain();
  }

  static quillet::VpnConnection::Completion keepAnswer(std::vector<std::optional<long>>& answers) {
    return [&answers](const platform::OptionalError& error) {
      answers.push_back(error ? std::optional<long>(error->code) : std::nullopt);
    };
  }

  // With a disconnect's stop under way and unanswered: the VPN goes down, a start
  // overtakes the stop, which stops the service again; that second request is refused
  // and the start comes up.
  void refuseTheStopOfAStartThatOvertookIt() {
    status(6);
    status(2);
    status(3);
    ASSERT_EQ(manager_->recorder.count("disconnect"), 2u);
    manager_->disconnectAnswer.completeLatest(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
    status(4);
    ASSERT_TRUE(connection_->disconnecting().value());
  }

  void bringUp(std::int32_t reason = 130) {
    manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
    ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
    connectToManager(reason);
    manager_->connectWithFqdnAnswer.completeAll(std::nullopt);
    status(3);
    status(4);
    ASSERT_TRUE(connection_->connected().value());
  }

  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakePemmitClient> pemmit_ =
      std::make_shared<quillet::testing::FakePemmitClient>();
  std::shared_ptr<quillet::testing::FakeCorrelationId> correlationId_ =
      std::make_shared<quillet::testing::FakeCorrelationId>("id");
  std::shared_ptr<quillet::testing::FakeCaptivePortal> captivePortal_ =
      std::make_shared<quillet::testing::FakeCaptivePortal>();
  std::shared_ptr<quillet::testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>();
  std::shared_ptr<quillet::testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<quillet::testing::FakeKillSwitch>();
  std::shared_ptr<quillet::testing::FakeReachability> reachability_ =
      std::make_shared<quillet::testing::FakeReachability>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc_ =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
  std::shared_ptr<quillet::testing::FakeVpnManager> manager_ =
      std::make_shared<quillet::testing::FakeVpnManager>();
  std::shared_ptr<quillet::testing::FakeConnectionReports> reports_ =
      std::make_shared<quillet::testing::FakeConnectionReports>();
  std::shared_ptr<VpnConnection> connection_;
  std::vector<ConnectResult> results_;
  std::vector<int> completions_;
  std::vector<std::optional<std::string>> systemDisconnects_;
  int systemConnects_ = 0;
};

// The product's connect while the service is busy is skipped. The user's is skipped only
// while the VPN is up as told; a start nothing of ours asked for that is still on its way
// is stopped for it, and the user's connect follows that stop.
TEST_F(VpnConnectionTest, ConnectWhileTheManagerIsBusyIsSkippedWithoutChange) {
  for (const std::int64_t busy : {3, 4, 5, 6}) {
    SCOPED_TRACE(busy);
    manager_->statusValue = busy;
    const auto index = connect(3);
    EXPECT_EQ(completions_[index], 1);
    EXPECT_TRUE(results_[index].skipped);
    EXPECT_FALSE(results_[index].code);
    EXPECT_FALSE(connection_->connecting().value());
    EXPECT_EQ(reachability_->recorder.count("checkWithTimeout:completion:"), 0u);
  }
  manager_->statusValue = 2;
  const auto first = connect(130);
  const auto second = connect(3);
  EXPECT_EQ(completions_[first], 0);
  EXPECT_TRUE(results_[second].skipped);
  EXPECT_EQ(connection_->connectReason(), 130);
  EXPECT_EQ(reachability_->recorder.count("checkWithTimeout:completion:"), 1u);
}

TEST_F(VpnConnectionTest, TheUsersConnectStopsAStartNothingOfOursAskedFor) {
  manager_->statusValue = 3;
  const auto index = connect(130, "vpn2.example.net");
  EXPECT_EQ(completions_[index], 0);
  EXPECT_TRUE(connection_->disconnecting().value());
  EXPECT_EQ(manager_->recorder.count("disconnect"), 1u);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_TRUE(connection_->connecting().value());
  EXPECT_EQ(connection_->fqdn(), "vpn2.example.net");

  // Once the VPN is up as told, the user's connect changes nothing.
  connection_->disconnectWithReason(128, [](const platform::OptionalError&) {});
  manager_->disconnectAnswer.completeAll(std::nullopt);
  bringUp();
  const auto skipped = connect(130);
  EXPECT_TRUE(results_[skipped].skipped);
  EXPECT_FALSE(connection_->disconnecting().value());
}

TEST_F(VpnConnectionTest, ReachabilityTimeoutSourceAndFailureCodeFollowTheReason) {
  struct Case {
    std::int32_t reason;
    double timeout;
    std::int32_t source;
    std::int64_t errorCode;
  };
  for (const Case& c : {Case{130, 10, 1, 3}, Case{3, 45, 3, 3}, Case{5, 45, 3, 6}}) {
    SCOPED_TRACE(c.reason);
    reachability_->recorder.clearCalls();
    pemmit_->recorder.clearCalls();
    const auto index = connect(c.reason);
    ASSERT_EQ(reachability_->recorder.calls("checkWithTimeout:completion:").at(0).arguments.at(0),
              PropertyValue(c.timeout));
    EXPECT_TRUE(connection_->connecting().value());
    EXPECT_EQ(connection_->reconnecting(), c.reason == 5);
    // Without an FQDN the controller's host is the server named in events.
    EXPECT_EQ(connection_->fqdn(), "controller.example.net");
    reachability_->checkWithTimeoutAnswer.completeNext(
        false, HalcyraErrorDomain::make(HalcyraErrorDomain::kCancelled, "down"), 0);
    ASSERT_EQ(completions_[index], 1);
    EXPECT_EQ(results_[index].code, HalcyraErrorDomain::kCancelled);
    EXPECT_EQ(connection_->disconnectReason(), 10);
    const auto event = pemmit_->recorder.calls("connectFailEvent").at(0).arguments;
    EXPECT_EQ(event.at(0), PropertyValue(c.source));
    EXPECT_EQ(event.at(5), PropertyValue("controller.example.net"));
    EXPECT_EQ(event.at(8), PropertyValue(c.errorCode));
    EXPECT_EQ(event.at(10), PropertyValue(2));
    EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 0u);
  }
}

TEST_F(VpnConnectionTest, CaptivePortalDuringReachabilityEndsTheConnect) {
  const auto index = connect(130, "vpn1.example.net");
  reachability_->checkWithTimeoutAnswer.completeNext(
      true, HalcyraErrorDomain::make(HalcyraErrorDomain::kCaptivePortal), 0);
  EXPECT_TRUE(results_[index].captivePortal);
  EXPECT_EQ(results_[index].code, HalcyraErrorDomain::kCaptivePortal);
  EXPECT_EQ(connection_->disconnectReason(), 11);
  const auto event = pemmit_->recorder.calls("connectFailEvent").at(0).arguments;
  EXPECT_EQ(event.at(8), PropertyValue(4));
  EXPECT_EQ(event.at(11), PropertyValue("Captive portal"));
}

TEST_F(VpnConnectionTest, ConnectedReportCompletesTheConnectAndSendsTheSuccessEvent) {
  killSwitch_->stateAnswer.answerWith(true, true, false, std::nullopt);
  killSwitch_->enabledObservable().setValue(true);
  killSwitch_->activeObservable().setValue(true);
  killSwitch_->updateRemoteServicesWithCompletionAnswer.answerWith(std::nullopt);
  const auto index = connect(130, "vpn1.example.net");
  advance(1500ms);
  reachability_->checkWithTimeoutAnswer.completeNext(false, std::nullopt, 2);
  EXPECT_EQ(killSwitch_->recorder.count("updateRemoteServicesWithCompletion"), 1u);
  ASSERT_EQ(manager_->recorder.calls("connectWithFqdn").at(0).arguments.at(0),
            PropertyValue("vpn1.example.net"));
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
  status(3);
  status(4);
  EXPECT_EQ(completions_[index], 1);
  EXPECT_FALSE(results_[index].skipped);
  EXPECT_FALSE(results_[index].code);
  EXPECT_TRUE(connection_->connected().value());
  EXPECT_FALSE(connection_->connecting().value());
  EXPECT_EQ(killSwitch_->recorder.count("updateAnchorWithCompletion"), 1u);
  const auto event = pemmit_->recorder.calls("connectSuccessEvent").at(0).arguments;
  EXPECT_EQ(event,
            (PropertyValue::Array{1, 1500, 2, 2, "id-1", "vpn1.example.net", "203.0.113.9"}));
  EXPECT_EQ(systemConnects_, 0);
  // No timer is left to fire.
  advance(120s);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 0u);
}

TEST_F(VpnConnectionTest, FirstReportDecidesTheStartingState) {
  // Started while the VPN was already up: a connection nothing of ours asked for.
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", std::nullopt);
  manager_->statusValue = 4;
  connection_->vpnManagerStatusChanged(4, 0);
  EXPECT_TRUE(connection_->connected().value());
  EXPECT_EQ(systemConnects_, 1);
  const auto event = pemmit_->recorder.calls("connectSuccessEvent").at(0).arguments;
  EXPECT_EQ(event.at(0), PropertyValue(2));
  EXPECT_EQ(event.at(1), PropertyValue(-1));
  EXPECT_EQ(event.at(3), PropertyValue(0xFFFFFFFFu));
}

TEST_F(VpnConnectionTest, ConnectTimerExpiresAfterSixtySeconds) {
  struct Case {
    std::int64_t statusAtExpiry;
    bool setsDisconnect;
  };
  for (const Case& c : {Case{3, true}, Case{2, false}}) {
    SCOPED_TRACE(c.statusAtExpiry);
    manager_->statusValue = 2;
    manager_->recorder.clearCalls();
    reports_->recorder.clearCalls();
    const auto index = connectToManager(3);
    manager_->statusValue = c.statusAtExpiry;
    advance(59s);
    EXPECT_EQ(reports_->recorder.count("reportConnectFailed"), 0u);
    advance(1s);
    EXPECT_EQ(manager_->recorder.count("disconnect"), 1u);
    EXPECT_EQ(connection_->disconnecting().value(), c.setsDisconnect);
    const auto report = reports_->recorder.calls("reportConnectFailed").at(0).arguments;
    EXPECT_EQ(report.at(1), PropertyValue(51));
    EXPECT_EQ(report.at(2), PropertyValue(3));
    reports_->reportConnectFailedAnswer.completeNext(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
    EXPECT_EQ(results_[index].code, HalcyraErrorDomain::kConnectFailed);
    EXPECT_FALSE(connection_->connecting().value());
    // The manager's answer and late report end the forced stop.
    manager_->disconnectAnswer.completeAll(std::nullopt);
    status(2);
    EXPECT_FALSE(connection_->disconnecting().value());
  }
}

TEST_F(VpnConnectionTest, TimedOutConnectReportsOnlyTheTimersFailure) {
  captivePortal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
  reports_->connectionLogAnswer.answerWith("racoon: phase 1 failed");
  const auto index = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  status(3);
  advance(60s);
  // The forced stop's status changes arrive before the timer's report has answered.
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  const auto reports = reports_->recorder.calls("reportConnectFailed");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.at(0).arguments.at(1), PropertyValue(51));
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  EXPECT_EQ(completions_[index], 0);
  reports_->reportConnectFailedAnswer.completeNext(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
  EXPECT_EQ(completions_[index], 1);
  EXPECT_EQ(results_[index].code, HalcyraErrorDomain::kConnectFailed);
  EXPECT_FALSE(connection_->connecting().value());
  EXPECT_FALSE(connection_->disconnecting().value());
  advance(120s);
  EXPECT_EQ(reports_->recorder.count("reportConnectFailed"), 1u);
  EXPECT_EQ(completions_[index], 1);
}

TEST_F(VpnConnectionTest, ConnectDurationTakesSecondsAndMicrosecondsApart) {
  // 0.5 ms into a second to 1 s later on a whole second: the formula gives 1000 ms.
  advance(500us);
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
  connectToManager(130);
  manager_->connectWithFqdnAnswer.completeAll(std::nullopt);
  status(3);
  advance(999'500us);
  status(4);
  const auto event = pemmit_->recorder.calls("connectSuccessEvent").at(0).arguments;
  EXPECT_EQ(event.at(1), PropertyValue(1000));
}

TEST_F(VpnConnectionTest, FailedConnectIsRetriedOnceWithinFifteenSeconds) {
  captivePortal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
  reports_->connectionLogAnswer.answerWith("racoon: phase 1 failed");
  manager_->currentFqdnAnswer.answerWith("vpn2.example.net", std::nullopt);
  const auto index = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  advance(10s);
  status(3);
  status(2);
  const auto connects = manager_->recorder.calls("connectWithFqdn");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects.at(1).arguments.at(0), PropertyValue("vpn2.example.net"));
  EXPECT_EQ(reports_->recorder.calls("connectionLog").at(0).arguments.at(0),
            PropertyValue(std::int64_t{1'700'000'010 - 60}));
  EXPECT_EQ(completions_[index], 0);

  // The second failure is reported with code 50 and ends the connect.
  status(3);
  status(2);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 2u);
  const auto report = reports_->recorder.calls("reportConnectFailed").at(0).arguments;
  EXPECT_EQ(report.at(1), PropertyValue(50));
  EXPECT_EQ(report.at(2), PropertyValue(2));
  reports_->reportConnectFailedAnswer.completeNext(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kCaptivePortal), 11);
  EXPECT_EQ(completions_[index], 1);
  EXPECT_TRUE(results_[index].captivePortal);
  EXPECT_EQ(connection_->disconnectReason(), 11);
}

TEST_F(VpnConnectionTest, FailureOutsideTheRetryWindowOrOnABadClockIsNotRetried) {
  captivePortal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
  const auto late = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  advance(15s);
  status(3);
  status(2);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  EXPECT_EQ(reports_->recorder.count("reportConnectFailed"), 1u);
  reports_->reportConnectFailedAnswer.completeNext(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
  EXPECT_EQ(results_[late].code, HalcyraErrorDomain::kConnectFailed);

  manager_->recorder.clearCalls();
  reports_->connectionLogAnswer.answerWith("racoon: current time before valid time");
  const auto clock = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  status(3);
  status(2);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  EXPECT_EQ(results_[clock].code, HalcyraErrorDomain::kClockNotValid);
}

TEST_F(VpnConnectionTest, ConnectCancelledWhileItsFailureIsLookedAtIsNotRetried) {
  const auto index = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  status(3);
  status(2);
  connection_->disconnectWithReason(130, [](const platform::OptionalError&) {});
  EXPECT_TRUE(results_[index].skipped);
  captivePortal_->detectWithTimeoutAnswer.completeNext(false, std::nullopt);
  EXPECT_EQ(reports_->recorder.count("connectionLog"), 0u);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  EXPECT_EQ(completions_[index], 1);
}

TEST_F(VpnConnectionTest, ManagerConnectErrorCompletesAtOnceAndReportsWithTheLog) {
  const auto index = connectToManager(130);
  manager_->connectWithFqdnAnswer.completeNext(platform::Error{"VpnManagerError", 2, "boom"});
  EXPECT_EQ(results_[index].code, 2);
  EXPECT_EQ(pemmit_->recorder.count("connectFailEvent"), 0u);
  reports_->connectionLogAnswer.completeNext("the log");
  const auto event = pemmit_->recorder.calls("connectFailEvent").at(0).arguments;
  EXPECT_EQ(event.at(8), PropertyValue(100));
  EXPECT_EQ(event.at(9), PropertyValue(2));
  EXPECT_EQ(event.at(10), PropertyValue(1));
  EXPECT_EQ(event.at(12), PropertyValue("the log"));
  // The connect timer went with the failure.
  advance(60s);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 0u);
}

// A stop slower than its timer: the request is answered at 15 s, as its bound promises,
// but the stop goes on, and the end of the VPN when it comes is still the disconnect's:
// no drop, the disconnect's reason kept.
TEST_F(VpnConnectionTest, DisconnectTimerAnswersASlowStopThatStillEndsTheVpnAsADisconnect) {
  bringUp();
  int calls = 0;
  std::optional<long> code;
  connection_->disconnectWithReason(130, [&](const platform::OptionalError& error) {
    ++calls;
    if (error) code = error->code;
  });
  EXPECT_TRUE(connection_->disconnecting().value());
  EXPECT_EQ(manager_->recorder.count("disconnect"), 1u);
  advance(14s);
  EXPECT_EQ(calls, 0);
  advance(1s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, HalcyraErrorDomain::kConnectFailed);
  EXPECT_TRUE(connection_->disconnecting().value());
  EXPECT_TRUE(connection_->connected().value());

  // The service goes down 25 s later.
  advance(25s);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(connection_->connected().value());
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_TRUE(systemDisconnects_.empty());
  EXPECT_EQ(connection_->disconnectReason(), 130);
}

TEST_F(VpnConnectionTest, DisconnectFinishesOnTheStatusChangeAndReportsIt) {
  bringUp();
  ipInfo_->sessionIdValue = "session-1";
  int calls = 0;
  connection_->disconnectWithReason(130, [&](const platform::OptionalError&) { ++calls; });
  // The manager answers while still connected: the status change finishes the request.
  manager_->disconnectAnswer.completeNext(std::nullopt);
  EXPECT_EQ(calls, 0);
  status(6);
  status(2);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(connection_->connected().value());
  EXPECT_EQ(connection_->disconnectReason(), 130);
  EXPECT_TRUE(systemDisconnects_.empty());
  EXPECT_EQ(reports_->recorder.calls("reportDisconnectEvent").at(0).arguments.at(1),
            PropertyValue(true));
  // The disconnect timer went with it.
  advance(20s);
  EXPECT_EQ(calls, 1);
}

TEST_F(VpnConnectionTest, DropThatNobodyAskedForIsReportedAsASystemDisconnect) {
  bringUp();
  ipInfo_->sessionIdValue = "session-1";
  status(2);
  EXPECT_FALSE(connection_->connected().value());
  EXPECT_EQ(connection_->disconnectReason(), 4);
  EXPECT_EQ(systemDisconnects_, (std::vector<std::optional<std::string>>{"session-1"}));
  const auto report = reports_->recorder.calls("reportDisconnectEvent").at(0).arguments;
  EXPECT_EQ(report.at(1), PropertyValue(false));
  EXPECT_EQ(connection_->fqdn(), std::nullopt);
}

TEST_F(VpnConnectionTest, DisconnectDuringAConnectCancelsIt) {
  killSwitch_->enabledObservable().setValue(true);
  killSwitch_->activeObservable().setValue(true);
  const auto index = connect(130);
  int calls = 0;
  connection_->disconnectWithReason(132, [&](const platform::OptionalError&) { ++calls; });
  EXPECT_TRUE(results_[index].skipped);
  EXPECT_EQ(reachability_->recorder.count("cancel"), 1u);
  // A change of location keeps the block up.
  EXPECT_EQ(killSwitch_->recorder.count("setWithActive"), 0u);
  // The late reachability answer starts nothing.
  reachability_->checkWithTimeoutAnswer.completeNext(false, std::nullopt, 2);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 0u);
  EXPECT_EQ(completions_[index], 1);
}

// The service cannot take back a start it is preparing: a disconnect that cancels a
// connect whose start the service has neither begun nor refused stays under way until it
// can stop that start too, so the start is stopped again, never told, and a connect asked
// meanwhile follows the whole stop. A refused start ends the wait.
TEST_F(VpnConnectionTest, AStopWaitsForTheStartOfTheConnectItCancelled) {
  struct Case {
    const char* name;
    bool connectAgain;
    bool startRefused;
  };
  for (const Case& c : {Case{"disconnect last", false, false}, Case{"connect since", true, false},
                        Case{"start refused", false, true}}) {
    SCOPED_TRACE(c.name);
    manager_->recorder.clearCalls();
    manager_->statusValue = 2;
    connectToManager(129);
    int disconnects = 0;
    connection_->disconnectWithReason(128, [&](const platform::OptionalError&) { ++disconnects; });
    manager_->disconnectAnswer.completeNext(std::nullopt);
    EXPECT_TRUE(connection_->disconnecting().value());
    const auto following = c.connectAgain ? connect(129, "vpn1.example.net") : 0;
    if (c.startRefused) {
      manager_->connectWithFqdnAnswer.completeNext(
          HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
      main_->drain();
      EXPECT_FALSE(connection_->disconnecting().value());
      EXPECT_EQ(disconnects, 1);
      continue;
    }
    // The cancelled connect's start reaches the service now, and comes up.
    manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
    status(3);
    EXPECT_EQ(manager_->recorder.count("disconnect"), 2u);
    status(4);
    EXPECT_FALSE(connection_->connected().value());
    manager_->disconnectAnswer.completeAll(std::nullopt);
    status(6);
    status(2);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(connection_->disconnecting().value());
    EXPECT_EQ(systemConnects_, 0);
    if (c.connectAgain) {
      EXPECT_EQ(completions_[following], 0);
      EXPECT_TRUE(connection_->connecting().value());
      connection_->disconnectWithReason(128, [](const platform::OptionalError&) {});
      manager_->disconnectAnswer.completeAll(std::nullopt);
      manager_->connectWithFqdnAnswer.completeAll(
          HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
      main_->drain();
      EXPECT_FALSE(connection_->disconnecting().value());
    }
  }
}

// A start that comes up while the connect under way has not asked the service for one is
// not that connect's: it is stopped, untold, and the connect follows that stop from its
// beginning, so it ends at its own server.
TEST_F(VpnConnectionTest, AStartTheConnectDidNotAskForIsStoppedAndTheConnectFollows) {
  captivePortal_->detectWithTimeoutAnswer.answerWith(false, std::nullopt);
  manager_->currentFqdnAnswer.answerWith("vpn2.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
  manager_->statusValue = 2;
  reachability_->checkWithTimeoutAnswer.hold();
  const auto waiting = connect(134, "vpn2.example.net");
  status(3);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 1u);
  EXPECT_TRUE(connection_->disconnecting().value());
  status(4);
  EXPECT_FALSE(connection_->connected().value());
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_EQ(captivePortal_->recorder.count("detectWithTimeout"), 0u);
  EXPECT_EQ(completions_[waiting], 0);
  EXPECT_TRUE(connection_->connecting().value());

  // The first check answers late and is not this connect's any more.
  reachability_->checkWithTimeoutAnswer.completeAll(false, std::nullopt, 2);
  main_->drain();
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  status(3);
  status(4);
  EXPECT_EQ(completions_[waiting], 1);
  EXPECT_FALSE(results_[waiting].skipped);
  EXPECT_FALSE(results_[waiting].code);
  EXPECT_TRUE(connection_->connected().value());
  EXPECT_EQ(systemConnects_, 0);
}

// A start that overtook the stop of a disconnect under way: the disconnect still ends
// with the VPN down, whether the manager reports the start or a second disconnect asks.
TEST_F(VpnConnectionTest, DisconnectUnderWayStopsAStartThatOvertookIt) {
  bringUp();
  int calls = 0;
  connection_->disconnectWithReason(128, [&](const platform::OptionalError&) { ++calls; });
  manager_->disconnectAnswer.completeNext(std::nullopt);
  status(6);
  ASSERT_EQ(manager_->recorder.count("disconnect"), 1u);
  status(3);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 2u);
  // A connect meanwhile is to follow the stop, and a second disconnect cancels it, joins
  // the stop and stops the service once more.
  const auto following = connect(129);
  EXPECT_EQ(completions_[following], 0);
  int joined = 0;
  connection_->disconnectWithReason(128, [&](const platform::OptionalError&) { ++joined; });
  EXPECT_TRUE(results_[following].skipped);
  EXPECT_EQ(joined, 0);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(joined, 1);
  EXPECT_EQ(completions_[following], 1);
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  EXPECT_FALSE(connection_->connected().value());
  EXPECT_FALSE(connection_->disconnecting().value());
  // With nothing under way, a start is somebody else's: it is left alone.
  status(3);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 2u);
}

// The service refuses the stop of a start that overtook the disconnect before it answers
// the disconnect's own stop: the stop ends once that answer comes, with the VPN up, and
// the VPN's later end is still the disconnect's.
TEST_F(VpnConnectionTest, AStopWhoseLatestRequestIsRefusedEndsOnceEveryRequestIsAnswered) {
  bringUp();
  std::vector<std::optional<long>> answers;
  connection_->disconnectWithReason(128, keepAnswer(answers));
  refuseTheStopOfAStartThatOvertookIt();
  manager_->disconnectAnswer.completeNext(std::nullopt);
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_EQ(answers, std::vector<std::optional<long>>{HalcyraErrorDomain::kNoUsableAnswer});
  EXPECT_TRUE(connection_->connected().value());
  status(6);
  status(2);
  EXPECT_TRUE(systemDisconnects_.empty());
}

// A disconnect that joins a stop whose latest request the service refused asks again.
TEST_F(VpnConnectionTest, ADisconnectJoiningAfterARefusalAsksTheServiceAgain) {
  bringUp();
  std::vector<std::optional<long>> answers;
  connection_->disconnectWithReason(128, keepAnswer(answers));
  refuseTheStopOfAStartThatOvertookIt();
  connection_->disconnectWithReason(130, keepAnswer(answers));
  EXPECT_EQ(manager_->recorder.count("disconnect"), 3u);
  manager_->disconnectAnswer.completeNext(std::nullopt);
  EXPECT_TRUE(connection_->disconnecting().value());
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_EQ(answers, (std::vector<std::optional<long>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(systemDisconnects_.empty());
}

// A refusal does not end a stop that an earlier request is carrying out: the VPN goes
// down, and the connect that follows the stop runs.
TEST_F(VpnConnectionTest, ARefusedRequestLeavesTheStopToAnEarlierOneTakingTheVpnDown) {
  bringUp();
  connection_->disconnectWithReason(128, [](const platform::OptionalError&) {});
  status(6);
  status(2);
  status(3);
  const auto following = connect(130);
  manager_->disconnectAnswer.completeLatest(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
  status(6);
  manager_->disconnectAnswer.completeNext(std::nullopt);
  EXPECT_TRUE(connection_->disconnecting().value());
  status(2);
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_TRUE(connection_->connecting().value());
  EXPECT_EQ(completions_[following], 0);
}

// Once a connect's start fell back, a start the service reports before the connect is
// retried is not its own: it is stopped, and the connect runs again after that stop
// rather than taking that start for its retry.
TEST_F(VpnConnectionTest, AStartBeforeTheRetryOfAFallenBackConnectIsNotItsOwn) {
  reports_->connectionLogAnswer.answerWith("racoon: phase 1 failed");
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  const auto index = connectToManager(3);
  manager_->connectWithFqdnAnswer.completeNext(std::nullopt);
  status(3);
  status(2);
  ASSERT_EQ(captivePortal_->detectWithTimeoutAnswer.pendingCount(), 1u);
  status(3);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 1u);
  EXPECT_TRUE(connection_->disconnecting().value());
  captivePortal_->detectWithTimeoutAnswer.completeAll(false, std::nullopt);
  main_->drain();
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 1u);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_TRUE(connection_->connecting().value());
  EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 2u);
  EXPECT_EQ(completions_[index], 0);
}

// A stop given up at its bound while the service still has a request of it to act on is
// still the disconnect's: a start of ours that comes up late and that request's end of it
// are no drop to reconnect.
TEST_F(VpnConnectionTest, AStopGivenUpWithARequestUnansweredKeepsTheVpnsNextEnd) {
  connectToManager(130);
  manager_->connectWithFqdnAnswer.completeAll(std::nullopt);
  connection_->disconnectWithReason(128, [](const platform::OptionalError&) {});
  ASSERT_EQ(manager_->recorder.count("disconnect"), 1u);
  advance(VpnConnection::kStopBound);
  ASSERT_FALSE(connection_->disconnecting().value());
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
  status(3);
  status(4);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_TRUE(systemDisconnects_.empty());
  EXPECT_EQ(connection_->disconnectReason(), 128);
}

TEST_F(VpnConnectionTest, ConnectFollowsAPendingDisconnectUntilTheStopsBound) {
  bringUp();
  int disconnects = 0;
  connection_->disconnectWithReason(132, [&](const platform::OptionalError&) { ++disconnects; });
  reachability_->recorder.clearCalls();
  // The manager went idle; its report of the change is still on the way.
  manager_->statusValue = 2;
  const auto waited = connect(132, "vpn2.example.net");
  EXPECT_EQ(completions_[waited], 0);
  advance(30s);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  connection_->vpnManagerStatusChanged(2, 6);
  main_->drain();
  EXPECT_EQ(disconnects, 1);
  // The same connect runs now that the manager is idle, however long the stop took.
  EXPECT_EQ(reachability_->recorder.count("checkWithTimeout:completion:"), 1u);
  EXPECT_EQ(connection_->connectReason(), 132);
  EXPECT_EQ(connection_->fqdn(), "vpn2.example.net");
  advance(5s);
  EXPECT_EQ(completions_[waited], 0);

  // A stop the service never finishes is given up at its bound: with the VPN not up, the
  // connect that follows it runs then.
  connection_->disconnectWithReason(130, [&](const platform::OptionalError&) { ++disconnects; });
  EXPECT_EQ(completions_[waited], 1);
  const auto following = connect(3);
  advance(VpnConnection::kStopBound - 1s);
  EXPECT_EQ(completions_[following], 0);
  EXPECT_TRUE(connection_->disconnecting().value());
  advance(1s);
  EXPECT_FALSE(connection_->disconnecting().value());
  EXPECT_TRUE(connection_->connecting().value());
  EXPECT_EQ(connection_->connectReason(), 3);
}

// The user's last request wins: a disconnect asked while a connect waits for the one
// under way cancels that connect, whether the disconnect under way still runs or has
// just ended and the connect's turn is queued; the disconnect under way is not asked again.
TEST_F(VpnConnectionTest, DisconnectCancelsAConnectWaitingForTheDisconnectUnderWay) {
  for (const bool disconnectEndedFirst : {false, true}) {
    SCOPED_TRACE(disconnectEndedFirst ? "after the disconnect ended" : "during the disconnect");
    manager_->recorder.clearCalls();
    reachability_->recorder.clearCalls();
    manager_->statusValue = 2;
    // A connect searching for the service is cancelled by the first disconnect.
    const auto cancelled = connect(129);
    int disconnects = 0;
    connection_->disconnectWithReason(128, [&](const platform::OptionalError&) { ++disconnects; });
    ASSERT_TRUE(results_[cancelled].skipped);
    const auto waiting = connect(129);
    ASSERT_EQ(completions_[waiting], 0);

    if (disconnectEndedFirst) {
      // Its turn is queued on the main queue, behind the second disconnect.
      manager_->disconnectAnswer.completeNext(std::nullopt);
      ASSERT_EQ(disconnects, 1);
    }
    connection_->disconnectWithReason(128, [&](const platform::OptionalError&) { ++disconnects; });
    EXPECT_EQ(completions_[waiting], 1);
    EXPECT_TRUE(results_[waiting].skipped);
    EXPECT_EQ(results_[waiting].code, std::nullopt);

    main_->drain();
    manager_->disconnectAnswer.completeAll(std::nullopt);
    advance(5s);
    EXPECT_EQ(disconnects, 2);
    EXPECT_EQ(completions_[waiting], 1);
    // The waiting connect searched for the service only if its turn came before the
    // second disconnect; it never asked the service.
    EXPECT_EQ(reachability_->recorder.count("checkWithTimeout:completion:"),
              disconnectEndedFirst ? 2u : 1u);
    EXPECT_EQ(manager_->recorder.count("connectWithFqdn"), 0u);
    EXPECT_FALSE(connection_->connecting().value());
    EXPECT_FALSE(connection_->disconnecting().value());
  }
}

// What follows a stop is one connect, the newest: an earlier one waiting for the same
// stop gives way at once, and only the newest runs once the service is down.
TEST_F(VpnConnectionTest, TheNewestConnectAskedDuringAStopIsTheOneThatFollowsIt) {
  bringUp();
  connection_->disconnectWithReason(132, [](const platform::OptionalError&) {});
  const auto older = connect(132, "vpn2.example.net");
  EXPECT_EQ(completions_[older], 0);
  const auto newer = connect(132, "vpn3.example.net");
  EXPECT_EQ(completions_[older], 1);
  EXPECT_TRUE(results_[older].skipped);
  EXPECT_EQ(completions_[newer], 0);

  reachability_->checkWithTimeoutAnswer.answerWith(false, std::nullopt, 2);
  manager_->disconnectAnswer.completeAll(std::nullopt);
  status(6);
  status(2);
  EXPECT_EQ(connection_->fqdn(), "vpn3.example.net");
  EXPECT_TRUE(connection_->connecting().value());
  EXPECT_EQ(completions_[older], 1);
}

TEST_F(VpnConnectionTest, AnotherInstancesDisconnectMarksThisOneDisconnecting) {
  bringUp();
  connection_->disconnectWithNotification();
  EXPECT_TRUE(connection_->disconnecting().value());
  EXPECT_EQ(connection_->disconnectReason(), 6);
  EXPECT_EQ(manager_->recorder.count("disconnect"), 0u);
  // Still connected when the 15 s pass: the mark goes.
  advance(15s);
  EXPECT_FALSE(connection_->disconnecting().value());

  // The poster ignores its own notification.
  connection_->disconnectWithReason(130, [](const platform::OptionalError&) {});
  connection_->disconnectWithNotification();
  EXPECT_EQ(connection_->disconnectReason(), 130);
}

TEST_F(VpnConnectionTest, DisconnectNotificationReachesOtherInstancesOnly) {
  platform::testing::TemporaryRoot root;
  auto ours = platform::DistributedNotificationCenter::create();
  auto theirs = platform::DistributedNotificationCenter::create();
  ASSERT_TRUE(ours.ok() && theirs.ok());
  auto otherManager = std::make_shared<quillet::testing::FakeVpnManager>();
  otherManager->statusValue = 4;
  otherManager->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  const auto otherMain = platform::DispatchQueue::createDriven("other main", clock_);
  const auto other = createConnection(otherManager, std::move(theirs.value()), otherMain);
  otherMain->drain();  // the first report: the VPN is up
  ASSERT_TRUE(other->connected().value());
  const auto poster = createConnection(manager_, std::move(ours.value()), main_);
  main_->drain();
  poster->disconnectWithReason(130, [](const platform::OptionalError&) {});
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    otherMain->drain();
    return other->disconnecting().value();
  }));
  EXPECT_EQ(other->disconnectReason(), 6);
  EXPECT_EQ(otherManager->recorder.count("disconnect"), 0u);
}

// The poster hears its own disconnect notification too, at once or long after: it is
// never taken for another instance's. So a disconnect the service refused at once, before
// the post came back, still stands: no stop begins, and the VPN's later end is that
// disconnect's, not a drop.
TEST_F(VpnConnectionTest, ItsOwnDisconnectNotificationHeardBackIsNoOtherInstancesDisconnect) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "heard back 20 s later" : "heard back at once");
    platform::testing::TemporaryRoot root;
    auto created = platform::DistributedNotificationCenter::create();
    ASSERT_TRUE(created.ok());
    std::shared_ptr<platform::DistributedNotificationCenter> center = std::move(created.value());
    auto service = std::make_shared<quillet::testing::FakeVpnManager>();
    service->statusValue = 4;
    service->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
    // The service refuses at once, inside the request.
    service->disconnectAnswer.answerWith(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
    const auto poster = createConnection(service, center, main_);
    std::vector<std::optional<std::string>> drops;
    poster->setOnSystemDisconnect(
        [&drops](const std::optional<std::string>& sessionId) { drops.push_back(sessionId); });
    main_->drain();  // the first report: the VPN is up
    ASSERT_TRUE(poster->connected().value());
    // Registered after the poster's observer, on the same queue: once it has run, so has
    // the poster's.
    int heard = 0;
    const auto registration = center->addObserver(
        VpnConnection::kDisconnectNotification,
        [&heard](const platform::Notification&) { ++heard; }, main_);

    std::vector<std::optional<long>> answers;
    poster->disconnectWithReason(128, keepAnswer(answers));
    ASSERT_EQ(answers, std::vector<std::optional<long>>{HalcyraErrorDomain::kNoUsableAnswer});
    ASSERT_TRUE(poster->disconnectStands());
    if (late) clock_->advance(20s);
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      main_->drain();
      return heard == 1;
    }));
    EXPECT_FALSE(poster->disconnecting().value());
    EXPECT_TRUE(poster->disconnectStands());
    advance(20s);

    service->statusValue = 2;
    poster->vpnManagerStatusChanged(2, 4);
    main_->drain();
    EXPECT_FALSE(poster->connected().value());
    EXPECT_EQ(poster->disconnectReason(), 128);
    EXPECT_TRUE(drops.empty());
  }
}

// The product's connect that the connection skips while the service is busy or up leaves
// the kill switch as it is: nothing of it runs. Only the user's connect that finds the
// VPN up puts the switch back, which a refused disconnect may have lifted.
TEST_F(VpnConnectionTest, OnlyTheUsersConnectThatFindsTheVpnUpActivatesTheKillSwitch) {
  killSwitch_->stateAnswer.answerWith(true, false, false, std::nullopt);
  manager_->currentFqdnAnswer.answerWith("vpn1.example.net", std::nullopt);
  ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
  // A start nothing of ours asked for, undone before it came up, then one that comes up.
  for (const std::int64_t busy : {3, 5, 6, 2, 3, 4}) {
    status(busy);
    if (busy == 2) continue;
    const auto skipped = connect(3);
    EXPECT_TRUE(results_[skipped].skipped) << busy;
    EXPECT_EQ(killSwitch_->recorder.count("setWithActive"), 0u) << busy;
  }
  ASSERT_TRUE(connection_->connected().value());
  const auto users = connect(129);
  EXPECT_TRUE(results_[users].skipped);
  EXPECT_EQ(killSwitch_->recorder.count("setWithActive"), 1u);
}

// The kill switch is switched off before the disconnect's stop begins, but the log says
// first what the request is, then what it does to the switch, as when a disconnect joins
// the stop under way.
TEST_F(VpnConnectionTest, TheDisconnectsLineComesBeforeTheKillSwitchsLine) {
  bringUp();
  killSwitch_->enabledObservable().setValue(true);
  killSwitch_->activeObservable().setValue(true);
  std::vector<std::string> lines;
  {
    const quillet::testing::AgentLogRecorder recorder;
    connection_->disconnectWithReason(128, [](const platform::OptionalError&) {});
    connection_->disconnectWithReason(130, [](const platform::OptionalError&) {});
    lines = recorder.lines();
  }
  const std::vector<std::string> expected = {
      "log Disconnecting  (128)",
      "info Deactivating Kill Switch",
      "log Disconnect with reason 130 in already disconnecting state, joining it",
      "info Deactivating Kill Switch",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(killSwitch_->recorder.count("setWithActive"), 2u);
}

TEST_F(VpnConnectionTest, ProfileRemovalIsSkippedWhileBusyOrNotInstalled) {
  std::optional<long> code;
  const auto remove = [&] {
    code.reset();
    connection_->removeProfileWithReason(1, [&](const platform::OptionalError& error) {
      code = error ? std::optional<long>(error->code) : std::nullopt;
    });
  };
  manager_->statusValue = 1;
  remove();
  EXPECT_EQ(code, HalcyraErrorDomain::kProfileRemovalSkipped);
  manager_->statusValue = 2;
  connect(3);
  remove();
  EXPECT_EQ(code, HalcyraErrorDomain::kProfileRemovalSkipped);
  EXPECT_EQ(manager_->recorder.count("removeProfile"), 0u);
}

TEST_F(VpnConnectionTest, ConnectionModeIsKeptInTheUserSettingsDictionary) {
  defaults_->setObject(PropertyValue::Dictionary{{"Other", "kept"}}, "jsUserSettings");
  EXPECT_EQ(connection_->lastConnectionMode(), std::nullopt);
  connection_->setLastConnectionMode("gateway");
  EXPECT_EQ(connection_->lastConnectionMode(), "gateway");
  EXPECT_EQ(defaults_->dictionaryForKey("jsUserSettings"),
            (PropertyValue::Dictionary{{"Other", "kept"}, {"ConnectionMode", "gateway"}}));
}

TEST(VpnConnectionDurationTest, MillisecondsFromSecondsAndMicroseconds) {
  using platform::Clock;
  const Clock::WallTime start(1'700'000'000s + 250'000us);
  const std::vector<std::pair<Clock::Duration, std::int32_t>> cases = {
      {0us, 0},
      {1'500'999us, 1500},
      {750'000us, 750},
      {999us, 0},
      {-999us, 0},
      {-2'000'000us, -2000},
      // Seconds and microseconds are taken apart: 1 s and -0.5 ms make 1000, not 999.
      {999'500us, 1000},
  };
  for (const auto& [elapsed, milliseconds] : cases) {
    EXPECT_EQ(VpnConnection::duration(start, start + elapsed), milliseconds) << elapsed.count();
  }
}

}  // namespace
