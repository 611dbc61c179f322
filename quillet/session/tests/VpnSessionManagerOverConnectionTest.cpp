#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeVpnManager.h"
#include "quillet/testing/FakeWiFiTracker.h"
#include "quillet/testing/RecordingStateChanged.h"

namespace {

using quillet::HalcyraErrorDomain;
using quillet::HLCLocation;
using quillet::HLCLocationList;
using quillet::HLCLocationReference;
using quillet::HLCOptimalLocationsList;
using quillet::session::VpnConnection;
using quillet::session::VpnSessionManager;

constexpr std::int32_t kUserConnect = 129;
constexpr std::int32_t kUserDisconnect = 128;

std::shared_ptr<const HLCLocation> place(const std::string& key) {
  return HLCLocation::create(key + ".example.net", key);
}

// Runs `onConnectingTo` when a connect has found its server and is about to be handed to
// the connection: the moment a disconnect from another thread can slip in.
class Delegate final
    : public quillet::testing::RecordingStateChanged<quillet::VpnSessionManagerStateChanged> {
 public:
  Delegate() : RecordingStateChanged(nullptr) {}
  void connecting(quillet::VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                  std::shared_ptr<const HLCLocation> location) override {
    RecordingStateChanged::connecting(sessionManager, reason, location);
    if (location && onConnectingTo) std::exchange(onConnectingTo, nullptr)();
  }

  void connected(quillet::VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                 std::shared_ptr<const HLCLocation> location,
                 std::shared_ptr<const HLCLocationList> list) override {
    RecordingStateChanged::connected(sessionManager, reason, location, list);
    if (goingDown && goingDown()) ++connectedWhileGoingDown;
  }

  void disconnecting(quillet::VpnSessionManagerProtocol& sessionManager,
                     std::int32_t reason) override {
    RecordingStateChanged::disconnecting(sessionManager, reason);
    if (onDisconnecting) std::exchange(onDisconnecting, nullptr)();
  }

  std::function<void()> onConnectingTo;
  // Runs when listeners are told that the VPN goes down, before the connection is asked.
  std::function<void()> onDisconnecting;
  std::function<bool()> goingDown;
  int connectedWhileGoingDown = 0;
};

// The session manager over the real connection, whose service manager and backend
// lookups the test answers. Made anew for each case.
class Session {
 public:
  static constexpr std::size_t kBringUp = 0;
  static constexpr std::size_t kHeldBack = 1;
  static constexpr std::size_t kDisconnect = 2;
  static constexpr std::size_t kLater = 3;

  // `firstReport`: whether the connection's first status report is taken before the
  // test goes on; an agent that starts slowly serves requests before it.
  explicit Session(bool firstReport = true) {
    killSwitch_->stateAnswer.answerWith(false, false, false, std::nullopt);
    reachability_->flagsValue = 2;
    reachability_->checkWithTimeoutAnswer.answerWith(false, std::nullopt, 2);
    vpnManager->currentFqdnAnswer.answerWith("de.example.net", std::nullopt);
    vpnManager->statusValue = 2;
    hlc->controllerAddressValue = "https://controller.example.net:8443/v4";
    hlc->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
    ipInfo_->onConnectAnswer.answerWith("203.0.113.9", "198.51.100.7");
    reports_->reportConnectFailedAnswer.answerWith(
        HalcyraErrorDomain::make(HalcyraErrorDomain::kConnectFailed), 9);
    connection = VpnConnection::create(
        {.pemmitClient = std::make_shared<quillet::testing::FakePemmitClient>(),
         .correlationId = std::make_shared<quillet::testing::FakeCorrelationId>("id"),
         .captivePortal = portal_,
         .defaults = defaults_,
         .ipInfo = ipInfo_,
         .killSwitch = killSwitch_,
         .reachability = reachability_,
         .hlcManager = hlc,
         .vpnManager = vpnManager,
         .reports = reports_,
         .notificationCenter = nullptr,
         .mainQueue = main_});
    manager = VpnSessionManager::create(
        {.captivePortal = portal_,
         .defaults = defaults_,
         .delegate = delegate,
         .logger = logger,
         .hlcManagerv4 = hlc,
         .vpnConnection = connection,
         .wifiTracker = std::make_shared<quillet::testing::FakeWiFiTracker>(),
         .eventsCounter = std::make_shared<quillet::testing::FakeEventsCounter>(),
         .mainQueue = main_,
         .captivePortalConnectTimerQueue = timerQueue_});
    if (firstReport) drain();
  }

  void drain() {
    while (main_->drain() + timerQueue_->drain() > 0) {
    }
  }

  void advance(platform::Clock::Duration delta) {
    clock_->advance(delta);
    drain();
  }

  void status(std::int64_t newStatus) {
    const std::int64_t old = vpnManager->statusValue;
    vpnManager->statusValue = newStatus;
    connection->vpnManagerStatusChanged(newStatus, old);
    drain();
  }

  // Keeps the error code the completion receives (0 for none) at `index`.
  quillet::VpnSessionManagerProtocol::Completion keep(std::size_t index) {
    return [this, index](const platform::OptionalError& error) {
      codes[index] = error ? error->code : 0;
      ++completions[index];
    };
  }

  // The service's manager starts the service and reports it up.
  void answerStart() {
    vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
    drain();
    status(3);
    status(4);
  }

  void bringUp() {
    manager->connectWithReason(kUserConnect, place("de"), keep(kBringUp));
    drain();
    answerStart();
    ASSERT_TRUE(connection->connected().value());
    ASSERT_EQ(codes[kBringUp], 0);
    vpnManager->recorder.clearCalls();
    delegate->recorder.clearCalls();
  }

  // The service's manager answers the stop, and reports the service down when it ran.
  void finishDisconnect() {
    vpnManager->disconnectAnswer.completeAll(std::nullopt);
    drain();
    if (vpnManager->statusValue != 2) {
      status(6);
      status(2);
    }
  }

  // Answers what the service's manager and the backend were asked until nothing waits:
  // stops first, then lookups, then starts.
  void settle() {
    for (int round = 0; round < 20; ++round) {
      if (vpnManager->disconnectAnswer.pendingCount() > 0) {
        finishDisconnect();
      } else if (hlc->optimalLocationsWithCriteriaModeAnswer.pendingCount() > 0) {
        answerLookups();
      } else if (vpnManager->connectWithFqdnAnswer.pendingCount() > 0) {
        answerStart();
      } else {
        advance(std::chrono::seconds(1));
      }
    }
  }

  quillet::testing::FakeKillSwitch& killSwitch() { return *killSwitch_; }
  quillet::testing::FakeCaptivePortal& portal() { return *portal_; }
  quillet::testing::FakeConnectionReports& reports() { return *reports_; }
  const std::shared_ptr<const HLCLocationList>& list() const { return list_; }

  // The server the service was last started for.
  std::string lastStarted() const {
    const auto starts = vpnManager->recorder.calls("connectWithFqdn");
    if (starts.empty()) return {};
    const std::string* started = starts.back().arguments.front().asString();
    return started ? *started : std::string();
  }

  // Answers the location-list lookups held back, and every later one at once.
  void releaseLocationLookups() {
    hlc->locationListWithCompletionAnswer.answerWith(list_, std::nullopt);
    while (hlc->locationListWithCompletionAnswer.completeAll(list_, std::nullopt) > 0) drain();
  }

  // Answers every lookup of optimal locations waiting, as a filled cache would.
  void answerLookups() {
    hlc->optimalLocationsWithCriteriaModeAnswer.completeAll(
        std::make_shared<HLCOptimalLocationsList>(
            HLCOptimalLocationsList{{HLCLocationReference{.key = "fr"}}}),
        std::nullopt);
    drain();
  }

 private:
  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<platform::DispatchQueue> timerQueue_ =
      platform::DispatchQueue::createDriven("captivePortalConnectTimerQueue", clock_);
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(folder_ / "suite.plist");
  std::shared_ptr<quillet::testing::FakeCaptivePortal> portal_ =
      std::make_shared<quillet::testing::FakeCaptivePortal>();
  std::shared_ptr<quillet::testing::FakeVpnConnectionIpInfo> ipInfo_ =
      std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>();
  std::shared_ptr<quillet::testing::FakeKillSwitch> killSwitch_ =
      std::make_shared<quillet::testing::FakeKillSwitch>();
  std::shared_ptr<quillet::testing::FakeReachability> reachability_ =
      std::make_shared<quillet::testing::FakeReachability>();
  std::shared_ptr<quillet::testing::FakeConnectionReports> reports_ =
      std::make_shared<quillet::testing::FakeConnectionReports>();
  std::shared_ptr<const HLCLocationList> list_ = std::make_shared<HLCLocationList>(
      std::vector<std::shared_ptr<const HLCLocation>>{place("de"), place("fr"), place("us")},
      "optimal.example.net");

 public:
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::shared_ptr<platform::RecordingLogger> logger = std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<quillet::testing::FakeHLCManagerv4> hlc =
      std::make_shared<quillet::testing::FakeHLCManagerv4>();
  std::shared_ptr<quillet::testing::FakeVpnManager> vpnManager =
      std::make_shared<quillet::testing::FakeVpnManager>();
  std::shared_ptr<VpnConnection> connection;
  std::shared_ptr<VpnSessionManager> manager;
  long codes[4] = {-1, -1, -1, -1};
  int completions[4] = {};
};

// The kill switch on and active, as the session's tests of the kill switch set it.
void blockTraffic(Session& session) {
  auto& killSwitch = session.killSwitch();
  killSwitch.enabledObservable().setValue(true);
  killSwitch.activeObservable().setValue(true);
  killSwitch.stateAnswer.answerWith(true, true, false, std::nullopt);
  killSwitch.updateRemoteServicesWithCompletionAnswer.answerWith(std::nullopt);
  killSwitch.updateAnchorWithCompletionAnswer.answerWith(std::nullopt);
}

// Counts the drops the manager pulses while it lives.
class DropPulses {
 public:
  explicit DropPulses(VpnSessionManager& manager)
      : manager_(manager),
        observation_(manager.systemDisconnect().observe([this](bool value, bool) {
          if (value) ++count_;
        })) {}
  ~DropPulses() { manager_.systemDisconnect().removeObservation(observation_); }
  DropPulses(const DropPulses&) = delete;
  DropPulses& operator=(const DropPulses&) = delete;
  int count() const { return count_; }

 private:
  VpnSessionManager& manager_;
  int count_ = 0;
  std::shared_ptr<quillet::Observable<bool>::Observation> observation_;
};

bool logged(const platform::RecordingLogger& logger, const std::string& text) {
  const auto messages = logger.messages();
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// The user's last request wins: a connect that the manager holds back, behind the
// disconnect of its own change of location or IP address or waiting for its server
// lookup, is cancelled by a disconnect asked after it and never reaches the service; a
// connect asked after that disconnect still runs.
TEST(VpnSessionManagerOverConnectionTest, ADisconnectCancelsEveryConnectHeldBackBeforeIt) {
  enum class HeldBy {
    lookupDuringDisconnect,
    lookupAfterDisconnect,
    // The disconnect comes while the connect that found its server is handed over.
    handOver,
    locationChange,
    ipChange
  };
  struct Case {
    const char* name;
    HeldBy heldBy;
    bool connectAfterwards;
  };
  const Case cases[] = {
      {"lookup answered while the disconnect runs", HeldBy::lookupDuringDisconnect, false},
      {"lookup answered after the disconnect ended", HeldBy::lookupAfterDisconnect, false},
      {"disconnect while the found server is handed over", HeldBy::handOver, false},
      {"change of location, then a disconnect", HeldBy::locationChange, false},
      {"change of IP address, then a disconnect", HeldBy::ipChange, false},
      {"lookup, disconnect, then a connect", HeldBy::lookupDuringDisconnect, true},
      {"lookup, disconnect ended, then a connect", HeldBy::lookupAfterDisconnect, true},
      {"change of location, disconnect, then a connect", HeldBy::locationChange, true},
      {"change of IP address, disconnect, then a connect", HeldBy::ipChange, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    const bool lookup = c.heldBy == HeldBy::lookupDuringDisconnect ||
                        c.heldBy == HeldBy::lookupAfterDisconnect || c.heldBy == HeldBy::handOver;
    // An empty cache of optimal locations holds the lookup until the test answers it.
    if (lookup) {
      session.delegate->recorder.clearCalls();
      session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kHeldBack));
    } else {
      session.bringUp();
      if (c.heldBy == HeldBy::locationChange) {
        session.manager->changeLocationWithReason(130, place("us"),
                                                  session.keep(Session::kHeldBack));
      } else {
        session.manager->changeIpAddressWithDisconnectReason(134, 134,
                                                             session.keep(Session::kHeldBack));
      }
    }
    session.drain();
    ASSERT_EQ(session.completions[Session::kHeldBack], 0);

    const auto disconnect = [&] {
      session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    };
    if (c.heldBy == HeldBy::handOver) {
      // The service is down already: the disconnect is over before the connect arrives.
      session.vpnManager->disconnectAnswer.answerWith(std::nullopt);
      session.delegate->onConnectingTo = disconnect;
    } else {
      disconnect();
    }
    session.drain();
    // Here the later connect comes while nothing is up; after a change of location or IP
    // address it comes once the service is down (a connect while it goes down is in the
    // table of every order below).
    if (c.connectAfterwards && lookup) {
      session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kLater));
      session.drain();
    }
    if (c.heldBy == HeldBy::lookupDuringDisconnect) {
      session.answerLookups();
      session.finishDisconnect();
      // The later connect looks its server up once the disconnect is over.
      session.answerLookups();
    } else {
      session.finishDisconnect();
      session.answerLookups();
    }
    if (c.connectAfterwards && !lookup) {
      session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kLater));
      session.answerLookups();
    }
    session.advance(std::chrono::seconds(5));

    EXPECT_EQ(session.completions[Session::kHeldBack], 1);
    const std::int32_t heldReason = lookup                               ? kUserConnect
                                    : c.heldBy == HeldBy::locationChange ? 132
                                                                         : 134;
    // As a connect that the connection cancels completes.
    EXPECT_EQ(session.codes[Session::kHeldBack], heldReason == kUserConnect
                                                     ? HalcyraErrorDomain::kAlreadyConnected
                                                     : HalcyraErrorDomain::kCancelled);
    EXPECT_EQ(session.completions[Session::kDisconnect], 1);
    EXPECT_FALSE(session.connection->disconnecting().value());
    if (c.connectAfterwards) {
      // Only the later connect reached the service, with the server its lookup found.
      ASSERT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 1u);
      EXPECT_EQ(session.connection->fqdn(), "fr.example.net");
      session.answerStart();
      EXPECT_TRUE(session.connection->connected().value());
      EXPECT_EQ(session.completions[Session::kLater], 1);
      EXPECT_EQ(session.codes[Session::kLater], 0);
    } else {
      EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 0u);
      EXPECT_FALSE(session.connection->connecting().value());
      EXPECT_FALSE(session.connection->connected().value());
      // Listeners are not left in a connecting or disconnecting state, and hear of the one
      // disconnect once.
      const auto told = session.delegate->recorder.names();
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back(), "disconnected");
      EXPECT_EQ(std::count(told.begin(), told.end(), "disconnected"), 1);
    }
    EXPECT_TRUE(logged(*session.logger, "Connect with reason " + std::to_string(heldReason) +
                                            " cancelled by a later request"));
  }
}

// The manager decides a step against the user's requests and acts on the connection in a
// later call; a request of the user's that lands from another thread between the two is
// not undone. The stale step does nothing where it acts: a connect neither follows the
// later request's stop nor starts after it, a stop neither begins nor drops the connect
// that follows the later request's stop. Each row lands the user's request inside the
// earlier step, at its decision.
TEST(VpnSessionManagerOverConnectionTest, ARequestOfTheUserLandingBetweenADecisionAndItsActWins) {
  using Seen = quillet::VpnSessionManagerProtocol::UserRequestsSeen;
  struct Case {
    const char* name;
    // The traffic is blocked while connected (the check after a connect stands aside then).
    bool killSwitch;
    // Sets the earlier step going, with the user's request hooked at its decision.
    std::function<void(Session&)> play;
    // Where the VPN ends: the server it is connected to, or none.
    std::optional<std::string> server;
    // What the earlier request is answered (none: it has no completion), then the later.
    std::optional<long> earlierCode;
    long laterCode;
  };
  const auto landAtHandOver = [](Session& session, std::function<void(Session&)> request) {
    session.delegate->onConnectingTo = [&session, request] { request(session); };
  };
  const auto disconnect = [](Session& session) {
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kLater));
  };
  const auto changeIp = [](Session& session) {
    session.manager->changeIpAddressWithDisconnectReason(134, 134, session.keep(Session::kLater));
  };
  // The user's move, landing as listeners hear of the earlier step's stop.
  const auto moveWhenStopDecided = [](Session& session) {
    session.delegate->onDisconnecting = [&session] {
      session.manager->changeLocationWithReason(130, place("us"), session.keep(Session::kLater));
    };
  };
  const Case cases[] = {
      {"the user's disconnect at the hand-over of the user's connect, its stop under way", true,
       [&](Session& session) {
         session.delegate->recorder.clearCalls();
         session.manager->connectToOptimalWithReason(kUserConnect,
                                                     session.keep(Session::kHeldBack));
         session.drain();
         landAtHandOver(session, disconnect);
         session.answerLookups();
       },
       std::nullopt, HalcyraErrorDomain::kAlreadyConnected, 0},
      {"the user's disconnect at the hand-over of the rules' connect, its stop under way", true,
       [&](Session& session) {
         session.bringUp();
         session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
         session.settle();
         const Seen seen{session.manager->userRequests()};
         session.delegate->recorder.clearCalls();
         landAtHandOver(session, disconnect);
         session.manager->connectWithReason(3, seen, session.keep(Session::kHeldBack));
       },
       std::nullopt, HalcyraErrorDomain::kAlreadyConnected, 0},
      {"the user's change of IP address at the hand-over of a connect, the VPN down", false,
       [&](Session& session) {
         session.manager->connectToOptimalWithReason(kUserConnect,
                                                     session.keep(Session::kHeldBack));
         session.drain();
         landAtHandOver(session, changeIp);
         session.answerLookups();
       },
       "de.example.net", HalcyraErrorDomain::kAlreadyConnected, 0},
      {"the user's move once the scheduled change of IP address decided its stop", false,
       [&](Session& session) {
         session.bringUp();
         const Seen seen{session.manager->userRequests()};
         moveWhenStopDecided(session);
         session.manager->changeIpAddressWithDisconnectReason(12, 7, seen,
                                                              session.keep(Session::kHeldBack));
       },
       "us.example.net", HalcyraErrorDomain::kCancelled, 0},
      {"the user's move once the user's change of IP address decided its stop", false,
       [&](Session& session) {
         session.bringUp();
         moveWhenStopDecided(session);
         session.manager->changeIpAddressWithDisconnectReason(134, 134,
                                                              session.keep(Session::kHeldBack));
       },
       "us.example.net", HalcyraErrorDomain::kCancelled, 0},
      {"the user's move once the check after the connect decided its stop", false,
       [&](Session& session) {
         session.bringUp();
         session.advance(VpnSessionManager::kAfterConnectCheckDelay);
         moveWhenStopDecided(session);
         ASSERT_TRUE(session.portal().detectWithTimeoutAnswer.completeNext(
             false, platform::Error{"NSURLErrorDomain", -1001}));
       },
       "us.example.net", std::nullopt, 0},
      {"the user's connect once a connect decided to stop the one asked before it", false,
       [&](Session& session) {
         session.manager->connectWithReason(kUserConnect, place("de"),
                                            session.keep(Session::kBringUp));
         session.drain();
         session.logger->onMessage("Connect with reason 129 stops the connect asked before it",
                                   [&session] {
                                     session.manager->connectWithReason(
                                         kUserConnect, place("us"), session.keep(Session::kLater));
                                   });
         session.manager->connectWithReason(kUserConnect, place("fr"),
                                            session.keep(Session::kHeldBack));
       },
       "us.example.net", HalcyraErrorDomain::kAlreadyConnected, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    if (c.killSwitch) {
      blockTraffic(session);
      // Asked for its state, the switch is off: an activation shows in its calls.
      session.killSwitch().stateAnswer.answerWith(true, false, false, std::nullopt);
    }
    c.play(session);
    session.drain();
    session.settle();

    if (c.earlierCode) {
      EXPECT_EQ(session.completions[Session::kHeldBack], 1);
      EXPECT_EQ(session.codes[Session::kHeldBack], *c.earlierCode);
    }
    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_EQ(session.codes[Session::kLater], c.laterCode);
    EXPECT_FALSE(session.connection->connecting().value());
    EXPECT_FALSE(session.connection->disconnecting().value());
    EXPECT_EQ(session.connection->connected().value(), c.server.has_value());
    const auto told = session.delegate->recorder.names();
    EXPECT_EQ(std::count(told.begin(), told.end(), "connectFailed"), 0);
    ASSERT_FALSE(told.empty());
    if (c.server) {
      EXPECT_EQ(session.lastStarted(), *c.server);
      EXPECT_EQ(told.back(), "connected");
    } else {
      EXPECT_EQ(told.back(), "disconnected");
      EXPECT_EQ(std::count(told.begin(), told.end(), "disconnected"), 1);
      EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 0);
    }
    if (c.killSwitch) {
      // The traffic ends as the user's disconnect left it.
      const auto switched = session.killSwitch().recorder.calls("setWithActive");
      ASSERT_FALSE(switched.empty());
      EXPECT_EQ(switched.back().arguments.front(), platform::PropertyValue(false));
    }
  }
}

// The user's last request wins whatever its kind: requests asked at once, while the VPN
// that the first one takes down is still going down, end as the last one asked. A connect
// asked then waits for the VPN to be down and runs; every earlier connect still held back
// is cancelled; each request is answered once, and listeners never hear "connected" while
// the VPN goes down.
TEST(VpnSessionManagerOverConnectionTest, TheUserLastRequestWinsInEveryOrder) {
  using Request = std::function<void(Session&, std::size_t)>;
  const Request disconnect = [](Session& session, std::size_t index) {
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(index));
  };
  const Request connect = [](Session& session, std::size_t index) {
    session.manager->connectWithReason(kUserConnect, session.keep(index));
  };
  const Request changeIp = [](Session& session, std::size_t index) {
    session.manager->changeIpAddressWithDisconnectReason(134, 134, session.keep(index));
  };
  const auto moveTo = [](const std::string& key) -> Request {
    return [key](Session& session, std::size_t index) {
      session.manager->changeLocationWithReason(130, place(key), session.keep(index));
    };
  };
  // The scheduled change of IP address, a request the product makes by itself.
  const Request scheduledChange = [](Session& session, std::size_t index) {
    session.manager->changeIpAddressWithDisconnectReason(12, 7, session.keep(index));
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    // Where the VPN ends: the server it is connected to, or none.
    std::optional<std::string> server;
    // The last request is the product's own.
    bool productLast = false;
  };
  const std::string here = "de.example.net";
  const Case cases[] = {
      {"change IP twice (a double click)", {changeIp, changeIp}, here},
      {"disconnect, then connect", {disconnect, connect}, here},
      {"disconnect, then change IP", {disconnect, changeIp}, here},
      {"change IP twice, then disconnect", {changeIp, changeIp, disconnect}, std::nullopt},
      {"location us, then location fr", {moveTo("us"), moveTo("fr")}, "fr.example.net"},
      {"location us, then change IP", {moveTo("us"), changeIp}, here},
      {"change IP, then location fr", {changeIp, moveTo("fr")}, "fr.example.net"},
      {"location us, then disconnect", {moveTo("us"), disconnect}, std::nullopt},
      {"disconnect, connect, disconnect", {disconnect, connect, disconnect}, std::nullopt},
      {"location fr, then the scheduled change",
       {moveTo("fr"), scheduledChange},
       "fr.example.net",
       true},
      {"the scheduled change, then disconnect", {scheduledChange, disconnect}, std::nullopt},
      {"the scheduled change, then location fr", {scheduledChange, moveTo("fr")}, "fr.example.net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.bringUp();
    session.delegate->goingDown = [&session] {
      return session.connection->disconnecting().value();
    };
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      c.requests[i](session, i + 1);
      session.drain();
    }
    session.settle();

    EXPECT_EQ(session.connection->connected().value(), c.server.has_value());
    EXPECT_FALSE(session.connection->connecting().value());
    EXPECT_FALSE(session.connection->disconnecting().value());
    if (c.server) {
      // The service was last started for that server.
      const auto starts = session.vpnManager->recorder.calls("connectWithFqdn");
      ASSERT_FALSE(starts.empty());
      const std::string* started = starts.back().arguments.front().asString();
      ASSERT_NE(started, nullptr);
      EXPECT_EQ(*started, *c.server);
    }
    for (std::size_t i = 1; i <= c.requests.size(); ++i) {
      EXPECT_EQ(session.completions[i], 1) << "request " << i;
    }
    // The user's last request was carried out; the product's own gives way to the user's.
    const std::size_t last = c.requests.size();
    EXPECT_EQ(session.codes[last],
              c.productLast ? long{HalcyraErrorDomain::kAlreadyConnected} : 0L);
    EXPECT_EQ(session.delegate->connectedWhileGoingDown, 0);
    const auto told = session.delegate->recorder.names();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), c.server ? "connected" : "disconnected");
    EXPECT_LE(std::count(told.begin(), told.end(), "disconnected"), 1);
  }
}

// A connect asked before the connection's first status report (a slow start) hears of
// no disconnect: the report only restates that the VPN is down.
TEST(VpnSessionManagerOverConnectionTest, TheFirstReportDuringAConnectTellsNoDisconnect) {
  Session session(false);
  session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kHeldBack));
  session.drain();
  session.answerLookups();
  session.answerStart();

  EXPECT_TRUE(session.connection->connected().value());
  EXPECT_EQ(session.codes[Session::kHeldBack], 0);
  EXPECT_EQ(session.delegate->recorder.names(),
            (std::vector<std::string>{"connecting", "connecting", "connected"}));

  // Once nothing is under way, a stop of an idle service still ends as disconnected.
  Session idle;
  idle.vpnManager->disconnectAnswer.answerWith(std::nullopt);
  idle.manager->disconnectWithReason(kUserDisconnect, idle.keep(Session::kDisconnect));
  idle.drain();
  EXPECT_EQ(idle.delegate->recorder.names(),
            (std::vector<std::string>{"disconnected", "disconnecting", "disconnected"}));
}

// A newer connect of the user that stops an older one still connecting is no disconnect:
// with the kill switch on, the traffic stays blocked throughout, and the connection
// records no disconnect that nobody asked for.
TEST(VpnSessionManagerOverConnectionTest, AConnectThatReplacesOneInFlightKeepsTheKillSwitchOn) {
  Session session;
  auto& killSwitch = session.killSwitch();
  blockTraffic(session);
  session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kHeldBack));
  session.drain();
  // Handed to the service, which has not answered the start yet.
  ASSERT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 1u);
  ASSERT_TRUE(session.connection->connecting().value());

  session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
  session.drain();
  EXPECT_TRUE(logged(*session.logger, "Connect with reason 129 stops the connect asked before it"));
  EXPECT_EQ(session.connection->disconnectReason(), 9);
  session.settle();

  EXPECT_TRUE(session.connection->connected().value());
  EXPECT_EQ(session.lastStarted(), "fr.example.net");
  EXPECT_EQ(session.completions[Session::kHeldBack], 1);
  EXPECT_EQ(session.codes[Session::kHeldBack], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(session.completions[Session::kLater], 1);
  EXPECT_EQ(session.codes[Session::kLater], 0);
  // Never deactivated, so never activated again either.
  EXPECT_EQ(killSwitch.recorder.count("setWithActive"), 0u);
  EXPECT_EQ(session.reports().recorder.count("reportDisconnectEvent"), 0u);
}

// Nothing waits for ever: a stop that the service never completes is answered after the
// connection's disconnect timer and given up at the stop's bound, and a connect asked
// meanwhile follows it then, meeting a service that is still connecting. Each request
// completes once, and the product's own connects no longer give way to a connect of the
// user.
TEST(VpnSessionManagerOverConnectionTest, NoRequestWaitsForEverOnAServiceThatNeverAnswers) {
  struct Case {
    const char* name;
    // The user disconnects the start; otherwise the connect times out.
    bool userDisconnects;
  };
  const Case cases[] = {
      {"the user's disconnect of a start that the service never finishes", true},
      {"a connect that timed out on a service that never stops", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    // The service takes the start and stays connecting; a stop is answered (or not) but
    // never changes its status.
    if (c.userDisconnects) session.vpnManager->disconnectAnswer.answerWith(std::nullopt);
    session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kBringUp));
    session.drain();
    session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
    session.drain();
    session.status(3);
    if (c.userDisconnects) {
      session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    } else {
      session.advance(VpnConnection::kConnectTimeout + std::chrono::seconds(1));
      EXPECT_EQ(session.completions[Session::kBringUp], 1);
    }
    session.drain();
    ASSERT_TRUE(session.connection->disconnecting().value());
    session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
    session.drain();

    for (int second = 0; second < 600; ++second) session.advance(std::chrono::seconds(1));

    EXPECT_FALSE(session.connection->disconnecting().value());
    EXPECT_FALSE(session.connection->connecting().value());
    EXPECT_EQ(session.completions[Session::kBringUp], 1);
    EXPECT_EQ(session.completions[Session::kDisconnect], c.userDisconnects ? 1 : 0);
    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
    const auto told = session.delegate->recorder.names();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "disconnected");

    session.manager->connectWithReason(
        3, quillet::VpnSessionManagerProtocol::UserRequestsSeen{session.manager->userRequests()},
        session.keep(Session::kHeldBack));
    session.drain();
    EXPECT_FALSE(
        logged(*session.logger, "Connect with reason 3 gives way to the connect the user asked"));
  }
}

// The product's own requests follow the user's: each carries the count of the user's
// requests from the moment its cause was seen and ends as cancelled, without touching the
// VPN, when the user asked anything since. The scheduled IP change acts only while the VPN
// is up.
TEST(VpnSessionManagerOverConnectionTest, TheProductsOwnRequestsFollowTheUsersFromTheirCause) {
  using Seen = quillet::VpnSessionManagerProtocol::UserRequestsSeen;
  struct Case {
    const char* name;
    // Runs after the VPN came up; answers the count the product's request carries.
    std::function<std::uint64_t(Session&)> meanwhile;
    // The product's request.
    std::function<void(Session&, Seen)> request;
    std::optional<std::string> server;
    long code;
  };
  const auto scheduledChange = [](Session& session, Seen seen) {
    session.manager->changeIpAddressWithDisconnectReason(12, 7, seen,
                                                         session.keep(Session::kLater));
  };
  const auto autoConnect = [](Session& session, Seen seen) {
    session.manager->connectWithReason(3, seen, session.keep(Session::kLater));
  };
  const Case cases[] = {
      {"the scheduled IP change fires while the user's disconnect is under way",
       [](Session& session) {
         const std::uint64_t armed = session.manager->userRequests();
         session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
         session.drain();
         return armed;
       },
       scheduledChange, std::nullopt, HalcyraErrorDomain::kAlreadyConnected},
      {"the scheduled IP change fires after the user moved",
       [](Session& session) {
         const std::uint64_t armed = session.manager->userRequests();
         session.manager->changeLocationWithReason(130, place("fr"),
                                                   session.keep(Session::kDisconnect));
         session.settle();
         return armed;
       },
       scheduledChange, "fr.example.net", HalcyraErrorDomain::kAlreadyConnected},
      {"the scheduled IP change fires while the VPN is down",
       [](Session& session) {
         session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
         session.settle();
         return session.manager->userRequests();
       },
       scheduledChange, std::nullopt, HalcyraErrorDomain::kAlreadyConnected},
      {"a rules' connect decided before the user's disconnect",
       [](Session& session) {
         const std::uint64_t decided = session.manager->userRequests();
         session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
         session.settle();
         return decided;
       },
       autoConnect, std::nullopt, HalcyraErrorDomain::kAlreadyConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.bringUp();
    const Seen seen{c.meanwhile(session)};
    const auto stops = session.vpnManager->recorder.count("disconnect");
    const auto starts = session.vpnManager->recorder.count("connectWithFqdn");
    c.request(session, seen);
    session.settle();

    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_EQ(session.codes[Session::kLater], c.code);
    EXPECT_EQ(session.vpnManager->recorder.count("disconnect"), stops);
    EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), starts);
    EXPECT_EQ(session.connection->connected().value(), c.server.has_value());
    if (c.server) {
      EXPECT_EQ(session.lastStarted(), *c.server);
    }
  }
}

// The check 10 s after a connect answers only for the connection it checked: a probe that
// fails once the user has moved elsewhere leaves the new connection up.
TEST(VpnSessionManagerOverConnectionTest, TheCheckAfterAConnectSparesTheConnectionTheUserMovedTo) {
  Session session;
  session.bringUp();
  session.advance(VpnSessionManager::kAfterConnectCheckDelay);
  ASSERT_EQ(session.portal().detectWithTimeoutAnswer.pendingCount(), 1u);

  session.manager->changeLocationWithReason(130, place("fr"), session.keep(Session::kLater));
  session.settle();
  ASSERT_TRUE(session.connection->connected().value());
  const auto stops = session.vpnManager->recorder.count("disconnect");

  ASSERT_TRUE(session.portal().detectWithTimeoutAnswer.completeNext(
      false, platform::Error{"NSURLErrorDomain", -1001}));
  session.settle();
  EXPECT_TRUE(session.connection->connected().value());
  EXPECT_EQ(session.lastStarted(), "fr.example.net");
  EXPECT_EQ(session.vpnManager->recorder.count("disconnect"), stops);
  EXPECT_TRUE(
      logged(*session.logger, "Check after connect cancelled by a later request of the user"));
}

// A drop is judged by the user's requests as they stood when it was seen: a disconnect
// the user asks while the session still asks the backend about the drop overtakes the
// reconnect that the drop leads to.
TEST(VpnSessionManagerOverConnectionTest, TheReconnectAfterADropCarriesTheCountFromTheDrop) {
  Session session;
  session.bringUp();
  const std::uint64_t atDrop = session.manager->userRequests();
  std::vector<std::uint64_t> pulsed;
  const auto observation =
      session.manager->systemDisconnect().observe([&session, &pulsed](bool value, bool) {
        if (value) pulsed.push_back(session.manager->userRequestsAtSystemDisconnect());
      });
  session.status(2);
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  ASSERT_TRUE(session.hlc->authorizationResultWithSessionIdAnswer.completeNext(
      quillet::HLCAuthorizationResult::authorized, 0, std::nullopt));
  session.drain();
  ASSERT_EQ(pulsed, std::vector<std::uint64_t>{atDrop});

  session.manager->connectWithReason(
      5, quillet::VpnSessionManagerProtocol::UserRequestsSeen{pulsed.front()},
      session.keep(Session::kLater));
  session.settle();
  EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kCancelled);
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 0u);
  EXPECT_FALSE(session.connection->connected().value());
}

// Listeners hear only what happened: "connected" found while the user's disconnect is
// already on its way is never told.
TEST(VpnSessionManagerOverConnectionTest, AConnectedStateReplacedByADisconnectIsNotTold) {
  Session session;
  session.manager->connectWithReason(kUserConnect, place("de"), session.keep(Session::kBringUp));
  session.drain();
  session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
  session.drain();
  session.status(3);
  // The location of the new connection takes a while to look up.
  session.hlc->locationListWithCompletionAnswer.hold();
  session.status(4);
  session.delegate->recorder.clearCalls();
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  session.releaseLocationLookups();
  session.settle();

  EXPECT_EQ(session.delegate->recorder.names(),
            (std::vector<std::string>{"disconnecting", "disconnected"}));
  EXPECT_EQ(session.completions[Session::kDisconnect], 1);
}

// The user's disconnect during any stop is a real disconnect: it turns the kill switch
// off, records its reason, and the end of the VPN it asked for is never taken for a drop
// nor preceded by "connected", in whatever order the service answers.
TEST(VpnSessionManagerOverConnectionTest, TheUsersDisconnectDuringAnyStopIsARealDisconnect) {
  struct Case {
    const char* name;
    // Leaves a stop under way (or one just answered) and asks the user's disconnect.
    std::function<void(Session&)> play;
  };
  const auto disconnect = [](Session& session) {
    session.delegate->recorder.clearCalls();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.drain();
  };
  const Case cases[] = {
      {"during the stop of a connect that a newer one replaces",
       [&](Session& session) {
         session.manager->connectWithReason(kUserConnect, place("us"),
                                            session.keep(Session::kHeldBack));
         session.drain();
         session.manager->connectWithReason(kUserConnect, place("fr"),
                                            session.keep(Session::kLater));
         session.drain();
         ASSERT_TRUE(session.connection->disconnecting().value());
         disconnect(session);
       }},
      {"during the stop of a change of location",
       [&](Session& session) {
         session.bringUp();
         session.manager->changeLocationWithReason(kUserConnect, place("fr"),
                                                   session.keep(Session::kLater));
         session.drain();
         ASSERT_TRUE(session.connection->disconnecting().value());
         disconnect(session);
       }},
      {"a stop slower than the disconnect timer",
       [&](Session& session) {
         session.bringUp();
         disconnect(session);
         session.advance(VpnConnection::kDisconnectTimeout + std::chrono::seconds(10));
         EXPECT_EQ(session.codes[Session::kDisconnect], HalcyraErrorDomain::kConnectFailed);
       }},
      {"a start that the service finishes after it answered the stop",
       [&](Session& session) {
         session.manager->connectWithReason(kUserConnect, place("us"),
                                            session.keep(Session::kHeldBack));
         session.drain();
         disconnect(session);
         session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
         session.drain();
         // The stop waits for the start it could not take back.
         ASSERT_TRUE(session.connection->disconnecting().value());
         session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
         session.drain();
         session.status(3);
         session.status(4);
         session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
         session.status(6);
         session.status(2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    auto& killSwitch = session.killSwitch();
    blockTraffic(session);
    const DropPulses pulses(*session.manager);

    c.play(session);
    session.settle();

    EXPECT_FALSE(session.connection->connected().value());
    const auto switched = killSwitch.recorder.calls("setWithActive");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched.front().arguments.front(), platform::PropertyValue(false));
    EXPECT_EQ(session.connection->disconnectReason(), kUserDisconnect);
    EXPECT_EQ(pulses.count(), 0);
    EXPECT_EQ(session.completions[Session::kDisconnect], 1);
    const auto told = session.delegate->recorder.names();
    EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 0);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "disconnected");
  }
}

// A connect of the user while the VPN is up changes nothing, so it cancels nothing: the
// scheduled IP change armed before it still runs, and the check after the connect still
// takes down a tunnel whose probe got no answer.
TEST(VpnSessionManagerOverConnectionTest, AConnectWhileTheVpnIsUpCancelsNoneOfTheProductsRequests) {
  Session session;
  session.bringUp();
  const std::uint64_t armed = session.manager->userRequests();
  session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kHeldBack));
  session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
  session.drain();
  EXPECT_EQ(session.codes[Session::kHeldBack], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(session.manager->userRequests(), armed);

  // The check 10 s after the connect gets no answer through the tunnel.
  session.advance(VpnSessionManager::kAfterConnectCheckDelay);
  ASSERT_TRUE(session.portal().detectWithTimeoutAnswer.completeNext(
      false, platform::Error{"NSURLErrorDomain", -1001}));
  session.settle();
  EXPECT_FALSE(session.connection->connected().value());
  EXPECT_EQ(session.connection->disconnectReason(), 16);

  // The scheduled change, armed before those connects, runs.
  session.bringUp();
  const std::uint64_t rearmed = session.manager->userRequests();
  session.manager->connectWithReason(kUserConnect, session.keep(Session::kHeldBack));
  session.drain();
  const auto starts = session.vpnManager->recorder.count("connectWithFqdn");
  session.manager->changeIpAddressWithDisconnectReason(
      12, 7, quillet::VpnSessionManagerProtocol::UserRequestsSeen{rearmed},
      session.keep(Session::kDisconnect));
  session.settle();
  EXPECT_EQ(session.codes[Session::kDisconnect], 0);
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), starts + 1);
  EXPECT_TRUE(session.connection->connected().value());
}

// A connect held while the VPN goes down runs when the VPN went down within the stop's
// bound, even when the lookup that follows answers after it: the bound is on the stop alone.
TEST(VpnSessionManagerOverConnectionTest, AHeldConnectRunsWhenTheVpnWentDownWithinTheStopsBound) {
  Session session;
  session.bringUp();
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
  session.drain();
  ASSERT_EQ(session.completions[Session::kLater], 0);
  session.advance(VpnConnection::kStopBound - std::chrono::milliseconds(100));
  session.hlc->locationListWithCompletionAnswer.hold();
  session.finishDisconnect();
  session.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(session.completions[Session::kLater], 0);
  session.releaseLocationLookups();
  session.settle();
  EXPECT_EQ(session.completions[Session::kLater], 1);
  EXPECT_EQ(session.codes[Session::kLater], 0);
  EXPECT_EQ(session.lastStarted(), "fr.example.net");
}

// Listeners hear "disconnected" once per end of the VPN, but always hear a re-announce:
// the rules re-announce the state after they lifted the kill switch, and what comes with
// it has changed.
TEST(VpnSessionManagerOverConnectionTest, DisconnectedIsToldOnceButAReannounceAlways) {
  const auto disconnectedCount = [](Session& session) {
    const auto told = session.delegate->recorder.names();
    return std::count(told.begin(), told.end(), "disconnected");
  };
  // Up, then down by the user's disconnect, told once.
  const auto downByTheUser = [&disconnectedCount](Session& session) {
    session.bringUp();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.settle();
    ASSERT_EQ(disconnectedCount(session), 1);
  };
  {
    SCOPED_TRACE("a re-announce after the VPN went down");
    Session session;
    downByTheUser(session);
    session.manager->vpnStateChanged(std::nullopt);
    session.drain();
    EXPECT_EQ(disconnectedCount(session), 2);
  }
  {
    SCOPED_TRACE("a re-announce replaced by a restated end while its location is looked up");
    Session session;
    downByTheUser(session);
    session.hlc->locationListWithCompletionAnswer.hold();
    session.manager->vpnStateChanged(std::nullopt);
    session.manager->vpnStateChanged(false);
    session.hlc->locationListWithCompletionAnswer.answerWith(session.list(), std::nullopt);
    session.hlc->locationListWithCompletionAnswer.completeAll(session.list(), std::nullopt);
    session.drain();
    EXPECT_EQ(disconnectedCount(session), 2);
  }
  {
    SCOPED_TRACE("a disconnect whose count lands while a change of location looks up");
    Session session;
    session.bringUp();
    // The change of location's own stop ends; the location of the end is still looked up.
    session.manager->changeLocationWithReason(kUserConnect, place("fr"),
                                              session.keep(Session::kLater));
    session.drain();
    session.hlc->locationListWithCompletionAnswer.hold();
    session.finishDisconnect();
    // The lookup answers the moment listeners hear that the user's disconnect starts.
    session.delegate->onDisconnecting = [&session] {
      session.hlc->locationListWithCompletionAnswer.answerWith(session.list(), std::nullopt);
      session.hlc->locationListWithCompletionAnswer.completeAll(session.list(), std::nullopt);
    };
    session.delegate->recorder.clearCalls();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.settle();
    EXPECT_EQ(disconnectedCount(session), 1);
    EXPECT_FALSE(session.connection->connected().value());
    EXPECT_EQ(session.completions[Session::kLater], 1);
  }
}

// Listeners hear one state per change: a connect replaced by a newer one ends quietly,
// since the newer one tells its own steps, and two disconnects that the service refuses
// tell "connected" again once, not once each.
TEST(VpnSessionManagerOverConnectionTest, ReplacedAndRefusedRequestsTellEachStateOnce) {
  const auto count = [](Session& session, const std::string& state) {
    const auto told = session.delegate->recorder.names();
    return std::count(told.begin(), told.end(), state);
  };
  {
    SCOPED_TRACE("a connect replaced by a newer one");
    Session session;
    session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kHeldBack));
    session.drain();
    ASSERT_TRUE(session.connection->connecting().value());
    session.delegate->recorder.clearCalls();
    session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
    session.settle();
    EXPECT_EQ(session.codes[Session::kHeldBack], HalcyraErrorDomain::kAlreadyConnected);
    EXPECT_TRUE(logged(*session.logger, "Connect with reason 129 cancelled by a later request"));
    EXPECT_EQ(count(session, "disconnected"), 0);
    EXPECT_EQ(session.lastStarted(), "fr.example.net");
  }
  {
    SCOPED_TRACE("the older connect comes up while the newer one stops it");
    Session session;
    session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kHeldBack));
    session.drain();
    session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
    session.drain();
    session.status(3);
    session.delegate->recorder.clearCalls();
    session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
    session.drain();
    ASSERT_TRUE(session.connection->disconnecting().value());
    session.status(4);
    EXPECT_EQ(count(session, "connected"), 0);
    EXPECT_FALSE(session.connection->connected().value());
    session.settle();
    EXPECT_EQ(session.lastStarted(), "fr.example.net");
    EXPECT_TRUE(session.connection->connected().value());
    EXPECT_EQ(count(session, "connected"), 1);
    EXPECT_EQ(session.codes[Session::kLater], 0);
  }
  {
    SCOPED_TRACE("two disconnects that the service refuses");
    Session session;
    session.bringUp();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kLater));
    session.drain();
    session.hlc->locationListWithCompletionAnswer.hold();
    session.vpnManager->disconnectAnswer.completeAll(platform::Error{"NEVPNErrorDomain", 1});
    session.drain();
    session.releaseLocationLookups();
    EXPECT_EQ(session.completions[Session::kDisconnect], 1);
    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_TRUE(session.connection->connected().value());
    EXPECT_EQ(count(session, "connected"), 1);
  }
}

std::vector<bool> switched(Session& session) {
  std::vector<bool> values;
  for (const auto& call : session.killSwitch().recorder.calls("setWithActive")) {
    values.push_back(call.arguments.front() == platform::PropertyValue(true));
  }
  return values;
}

// A request that stops and then connects (a change of location, the user's IP change,
// the scheduled one) connects once its stop is over, however long past the disconnect
// timer the service takes to go down; the kill switch stays up throughout.
TEST(VpnSessionManagerOverConnectionTest, AChangeWhoseStopOutlastsItsTimerStillConnects) {
  struct Case {
    const char* name;
    std::int32_t connectReason;
    std::function<void(Session&)> ask;
  };
  const Case cases[] = {
      {"change of location", 132,
       [](Session& session) {
         session.manager->changeLocationWithReason(kUserConnect, place("fr"),
                                                   session.keep(Session::kLater));
       }},
      {"the user's IP change", 134,
       [](Session& session) {
         session.manager->changeIpAddressWithDisconnectReason(134, 134,
                                                              session.keep(Session::kLater));
       }},
      {"the scheduled IP change", 7,
       [](Session& session) {
         session.manager->changeIpAddressWithDisconnectReason(
             12, 7,
             quillet::VpnSessionManagerProtocol::UserRequestsSeen{session.manager->userRequests()},
             session.keep(Session::kLater));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    blockTraffic(session);
    session.bringUp();
    c.ask(session);
    session.drain();
    session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
    session.advance(std::chrono::seconds(20));
    EXPECT_EQ(session.completions[Session::kLater], 0);
    session.status(6);
    session.status(2);
    session.settle();

    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_EQ(session.codes[Session::kLater], 0);
    EXPECT_TRUE(session.connection->connected().value());
    EXPECT_EQ(session.connection->connectReason(), c.connectReason);
    for (const bool active : switched(session)) EXPECT_TRUE(active);
  }
}

// The user's connect during a slow stop follows it, held by the connection alone: with a
// stop of 40 s it runs once the VPN is down; with a stop that never ends it is answered at
// the stop's bound, and listeners hear the VPN is still up. Nothing is told "connected"
// before the connect's own connection is up.
TEST(VpnSessionManagerOverConnectionTest, TheUsersConnectFollowsASlowStop) {
  for (const bool stopEnds : {true, false}) {
    SCOPED_TRACE(stopEnds ? "a stop of 40 s" : "a stop that never ends");
    Session session;
    blockTraffic(session);
    session.bringUp();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.drain();
    session.killSwitch().stateAnswer.answerWith(true, false, false, std::nullopt);
    session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
    session.advance(std::chrono::seconds(5));
    session.manager->connectToOptimalWithReason(kUserConnect, session.keep(Session::kLater));
    session.drain();
    // The user asked for a connection: the traffic is blocked from now on, as for a
    // connect that meets no stop.
    EXPECT_EQ(switched(session), (std::vector<bool>{false, true}));
    session.killSwitch().stateAnswer.answerWith(true, true, false, std::nullopt);
    session.advance(std::chrono::seconds(30));
    EXPECT_EQ(session.completions[Session::kLater], 0);
    EXPECT_EQ(session.codes[Session::kDisconnect], HalcyraErrorDomain::kConnectFailed);
    if (stopEnds) {
      session.advance(std::chrono::seconds(5));
      session.status(6);
      session.status(2);
    } else {
      session.advance(VpnConnection::kStopBound);
    }
    session.settle();

    const auto told = session.delegate->recorder.names();
    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_FALSE(session.connection->disconnecting().value());
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "connected");
    EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 1);
    if (stopEnds) {
      EXPECT_EQ(session.codes[Session::kLater], 0);
      EXPECT_EQ(session.lastStarted(), "fr.example.net");
      EXPECT_EQ(switched(session), (std::vector<bool>{false, true}));
    } else {
      EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
      EXPECT_TRUE(session.connection->connected().value());
    }
  }
}

// A newer connect of the user ends at its own server: an older start that comes up while
// it looks for its server or checks reachability is stopped, whether the older start was
// replaced before it began or came up before the newer connect had asked anything.
TEST(VpnSessionManagerOverConnectionTest, ANewerConnectEndsAtItsOwnServer) {
  for (const bool replacedBeforeItBegan : {true, false}) {
    SCOPED_TRACE(replacedBeforeItBegan ? "the replace's stop answered first"
                                       : "the older start comes up first");
    Session session;
    session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kHeldBack));
    session.drain();
    ASSERT_EQ(session.lastStarted(), "us.example.net");
    if (!replacedBeforeItBegan) {
      session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
      session.status(3);
    }
    session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
    session.drain();
    session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
    session.drain();
    if (replacedBeforeItBegan) {
      // The us start begins after the stop that replaced it was answered.
      session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
      session.status(3);
    }
    session.status(4);
    EXPECT_EQ(session.completions[Session::kLater], 0);
    session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
    session.status(6);
    session.status(2);
    session.vpnManager->currentFqdnAnswer.answerWith("fr.example.net", std::nullopt);
    session.settle();

    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_EQ(session.codes[Session::kLater], 0);
    EXPECT_EQ(session.lastStarted(), "fr.example.net");
    EXPECT_TRUE(session.connection->connected().value());
    const auto told = session.delegate->recorder.names();
    EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 1);
  }
}

// After a stop that met an idle service, a start nothing of ours asked for is the
// system's: it is told and kept, not stopped.
TEST(VpnSessionManagerOverConnectionTest, AStartNothingAskedForAfterAStopOfAnIdleServiceIsTold) {
  Session session;
  int systemConnects = 0;
  session.connection->setOnSystemConnect([&systemConnects] { ++systemConnects; });
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
  session.drain();
  ASSERT_EQ(session.completions[Session::kDisconnect], 1);
  session.advance(std::chrono::seconds(60));
  session.status(3);
  session.status(4);
  session.drain();

  EXPECT_TRUE(session.connection->connected().value());
  EXPECT_EQ(systemConnects, 1);
  EXPECT_EQ(session.vpnManager->recorder.count("disconnect"), 1u);
  const auto told = session.delegate->recorder.names();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "connected");
}

// A connected report whose server lookup answers only after a newer connect replaced the
// older one tells nobody "connected": the replace takes that VPN down.
TEST(VpnSessionManagerOverConnectionTest, ALateServerLookupDuringAReplaceTellsNothing) {
  Session session;
  session.manager->connectWithReason(kUserConnect, place("us"), session.keep(Session::kHeldBack));
  session.drain();
  session.vpnManager->connectWithFqdnAnswer.completeAll(std::nullopt);
  session.vpnManager->currentFqdnAnswer.hold();
  session.status(3);
  session.status(4);
  session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
  session.drain();
  session.vpnManager->currentFqdnAnswer.completeAll("us.example.net", std::nullopt);
  session.drain();
  EXPECT_FALSE(session.connection->connected().value());
  session.vpnManager->currentFqdnAnswer.answerWith("fr.example.net", std::nullopt);
  session.finishDisconnect();
  session.settle();

  const auto told = session.delegate->recorder.names();
  EXPECT_EQ(std::count(told.begin(), told.end(), "connected"), 1);
  EXPECT_EQ(session.codes[Session::kLater], 0);
  EXPECT_EQ(session.lastStarted(), "fr.example.net");
}

// The user's disconnect that the service refuses still stands: the VPN's end that comes
// later is that disconnect's, not a drop, and nothing reconnects or blocks traffic again.
TEST(VpnSessionManagerOverConnectionTest, ARefusedDisconnectOfTheUserStillStands) {
  Session session;
  blockTraffic(session);
  session.bringUp();
  const DropPulses pulses(*session.manager);
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  session.vpnManager->disconnectAnswer.completeAll(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
  session.drain();
  EXPECT_EQ(session.codes[Session::kDisconnect], HalcyraErrorDomain::kNoUsableAnswer);
  session.advance(std::chrono::seconds(10));
  session.status(2);
  session.settle();

  EXPECT_EQ(pulses.count(), 0);
  EXPECT_EQ(session.connection->disconnectReason(), kUserDisconnect);
  EXPECT_FALSE(session.connection->connected().value());
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 0u);
  EXPECT_EQ(switched(session), std::vector<bool>{false});
}

// A disconnect the service refused lifted the block while the VPN stays up: the product's
// connect that finds it up changes nothing, the user's puts the block back.
TEST(VpnSessionManagerOverConnectionTest, TheUsersConnectAfterARefusedDisconnectBlocksAgain) {
  Session session;
  blockTraffic(session);
  session.bringUp();
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  session.vpnManager->disconnectAnswer.completeAll(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
  session.drain();
  ASSERT_TRUE(session.connection->connected().value());
  ASSERT_EQ(switched(session), std::vector<bool>{false});
  session.killSwitch().stateAnswer.answerWith(true, false, false, std::nullopt);
  const auto starts = session.vpnManager->recorder.count("connectWithFqdn");

  session.manager->connectWithReason(
      3, quillet::VpnSessionManagerProtocol::UserRequestsSeen{session.manager->userRequests()},
      session.keep(Session::kHeldBack));
  session.drain();
  EXPECT_EQ(session.codes[Session::kHeldBack], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(switched(session), std::vector<bool>{false});

  session.manager->connectWithReason(kUserConnect, place("de"), session.keep(Session::kLater));
  session.drain();
  EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(switched(session), (std::vector<bool>{false, true}));
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), starts);
}

// A disconnect the service did not carry out (refused, or given up at the stop's bound)
// stands only until the user's next request: the user's connect, which the manager
// answers itself while the VPN is up, ends it, so the VPN's later end is a drop again.
TEST(VpnSessionManagerOverConnectionTest, TheUsersConnectEndsADisconnectTheServiceDidNotCarryOut) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "given up at the stop's bound");
    Session session;
    blockTraffic(session);
    session.bringUp();
    session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
    session.drain();
    if (refused) {
      session.vpnManager->disconnectAnswer.completeAll(
          HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
      session.drain();
    } else {
      // Answered, but the service never goes down.
      session.vpnManager->disconnectAnswer.completeAll(std::nullopt);
      session.advance(VpnConnection::kStopBound);
    }
    ASSERT_TRUE(session.connection->connected().value());
    ASSERT_TRUE(session.connection->disconnectStands());
    session.killSwitch().stateAnswer.answerWith(true, false, false, std::nullopt);

    session.manager->connectWithReason(kUserConnect, place("de"), session.keep(Session::kLater));
    session.drain();
    EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
    EXPECT_FALSE(session.connection->disconnectStands());
    EXPECT_EQ(switched(session), (std::vector<bool>{false, true}));
    session.killSwitch().stateAnswer.answerWith(true, true, false, std::nullopt);

    session.hlc->authorizationResultWithSessionIdAnswer.answerWith(
        quillet::HLCAuthorizationResult::authorized, 0, std::nullopt);
    const DropPulses pulses(*session.manager);
    session.status(2);
    session.drain();
    EXPECT_EQ(session.connection->disconnectReason(), 4);
    EXPECT_EQ(pulses.count(), 1);
  }
}

// Another instance's stop, which this one only watches, holds a connect of the user
// asked meanwhile however long it takes, up to the bound every stop has: the connect
// runs once the VPN is down, or is answered "already connected" at the bound.
TEST(VpnSessionManagerOverConnectionTest, AConnectFollowsAnotherInstancesSlowStopUpToTheBound) {
  for (const bool stopEnds : {true, false}) {
    SCOPED_TRACE(stopEnds ? "a stop of 25 s" : "a stop that never ends");
    Session session;
    session.hlc->authorizationResultWithSessionIdAnswer.answerWith(
        quillet::HLCAuthorizationResult::authorized, 0, std::nullopt);
    session.bringUp();
    const DropPulses pulses(*session.manager);
    session.connection->disconnectWithNotification();
    session.drain();
    ASSERT_TRUE(session.connection->disconnecting().value());
    session.advance(std::chrono::seconds(5));
    session.manager->connectWithReason(kUserConnect, place("fr"), session.keep(Session::kLater));
    session.drain();
    session.advance(std::chrono::seconds(15));
    EXPECT_EQ(session.completions[Session::kLater], 0);
    EXPECT_TRUE(session.connection->disconnecting().value());
    if (stopEnds) {
      session.advance(std::chrono::seconds(5));
      session.status(6);
      session.status(2);
    } else {
      session.advance(VpnConnection::kStopBound);
    }
    session.settle();
    EXPECT_EQ(session.completions[Session::kLater], 1);
    EXPECT_TRUE(session.connection->connected().value());
    // The VPN's end was that stop's: no drop.
    EXPECT_EQ(pulses.count(), 0);
    if (stopEnds) {
      EXPECT_EQ(session.codes[Session::kLater], 0);
      EXPECT_EQ(session.lastStarted(), "fr.example.net");
      EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 1u);
    } else {
      EXPECT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
      EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 0u);
    }
  }
}

// While a disconnect the service refused stands, the product's scheduled change of the
// address does not restart the VPN the user asked to end; once the user asks for a
// connection again, it does.
TEST(VpnSessionManagerOverConnectionTest, TheScheduledChangeSparesAVpnTheUserAskedToEnd) {
  Session session;
  session.bringUp();
  session.manager->disconnectWithReason(kUserDisconnect, session.keep(Session::kDisconnect));
  session.drain();
  session.vpnManager->disconnectAnswer.completeAll(
      HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
  session.drain();
  ASSERT_TRUE(session.connection->connected().value());
  const auto scheduledChange = [&session](std::size_t index) {
    session.manager->changeIpAddressWithDisconnectReason(
        12, 7,
        quillet::VpnSessionManagerProtocol::UserRequestsSeen{session.manager->userRequests()},
        session.keep(index));
    session.settle();
  };
  const auto stops = session.vpnManager->recorder.count("disconnect");
  scheduledChange(Session::kHeldBack);
  EXPECT_EQ(session.codes[Session::kHeldBack], HalcyraErrorDomain::kAlreadyConnected);
  EXPECT_EQ(session.vpnManager->recorder.count("disconnect"), stops);
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 0u);
  EXPECT_TRUE(
      logged(*session.logger, "IP change with reason 12 skipped, a disconnect of the VPN stands"));

  session.manager->connectWithReason(kUserConnect, session.keep(Session::kLater));
  session.drain();
  ASSERT_EQ(session.codes[Session::kLater], HalcyraErrorDomain::kAlreadyConnected);
  scheduledChange(Session::kBringUp);
  EXPECT_EQ(session.codes[Session::kBringUp], 0);
  EXPECT_EQ(session.vpnManager->recorder.count("disconnect"), stops + 1);
  EXPECT_EQ(session.vpnManager->recorder.count("connectWithFqdn"), 1u);
  EXPECT_TRUE(session.connection->connected().value());
}

}  // namespace
