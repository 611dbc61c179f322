// The VPN connection and the network service connection together, across threads: a
// service search publishes a status that reaches the connection's lock through the VPN
// manager, while a disconnect reaches the service connection through the same manager.
// And connects raced by disconnects, with the service started late, as the profile
// manager does once the daemon has answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/AgentLog.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/session/VpnConnection.h"
#include "quillet/session/tests/AppliedServices.h"
#include "quillet/testing/FakeCaptivePortal.h"
#include "quillet/testing/FakeConnectionReports.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeHLCManagerv4.h"
#include "quillet/testing/FakeKillSwitch.h"
#include "quillet/testing/FakePemmitClient.h"
#include "quillet/testing/FakeReachability.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"

namespace quillet::session {
namespace {

using namespace std::chrono_literals;
using platform::netconfig::ConnectionEngine;

constexpr int kRounds = 300;
// Far above what the rounds take on a loaded machine, far below the test's time-out.
constexpr auto kDeadlockBound = 60s;

class SilentTarget final : public AgentLogTarget {
 public:
  void log(const std::string&) override {}
  void logInfo(const std::string&) override {}
};

// The VPN profile manager's part in the cycle: it tells its delegate of every status
// of the service connection on the publishing thread, and stops the service on the
// caller's thread. With a start queue it starts the service only once the next of
// `startDelays` has passed there, as the profile manager does after asking the daemon
// for the installed profile; a stop asked meanwhile does not cancel that start.
class ServiceVpnManager final : public VpnManager {
 public:
  explicit ServiceVpnManager(std::shared_ptr<quillet::NetworkConnection> service,
                             std::shared_ptr<platform::DispatchQueue> startQueue = nullptr,
                             std::vector<platform::Clock::Duration> startDelays = {})
      : service_(std::move(service)),
        startQueue_(std::move(startQueue)),
        startDelays_(std::move(startDelays)) {
    observation_ = service_->status().observe([this](const std::int32_t& value, const auto&) {
      const std::int64_t mapped = value + 2;
      const std::int64_t old = status_.exchange(mapped);
      if (mapped == old) return;
      if (const auto delegate = delegate_.lock()) delegate->vpnManagerStatusChanged(mapped, old);
    });
  }
  ~ServiceVpnManager() override { service_->status().removeObservation(observation_); }

  std::weak_ptr<VpnManagerDelegate> delegate() const override { return delegate_; }
  void setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  std::int64_t status() const override { return status_.load(); }
  void connectWithFqdn(const std::string&, Completion completion) override {
    if (!startQueue_) {
      service_->connect(std::move(completion));
      return;
    }
    const auto delay = startDelays_.empty() ? platform::Clock::Duration::zero()
                                            : startDelays_[starts_++ % startDelays_.size()];
    startQueue_->after(delay, [service = service_, completion = std::move(completion)] {
      service->connect(completion);
    });
  }
  void disconnect(Completion completion) override { completion(service_->disconnect()); }
  void currentFqdn(AddressCompletion completion) override {
    completion("vpn1.example.net", std::nullopt);
  }
  void gatewayIpAddress(AddressCompletion completion) override {
    completion(std::nullopt, std::nullopt);
  }
  void installProfile(const std::string&, Completion completion) override {
    completion(std::nullopt);
  }
  void removeProfile(Completion completion) override { completion(std::nullopt); }

 private:
  const std::shared_ptr<quillet::NetworkConnection> service_;
  const std::shared_ptr<platform::DispatchQueue> startQueue_;
  const std::vector<platform::Clock::Duration> startDelays_;
  std::size_t starts_ = 0;
  std::weak_ptr<VpnManagerDelegate> delegate_;
  std::atomic<std::int64_t> status_{0};
  std::shared_ptr<Observable<std::int32_t>::Observation> observation_;
};

// The real connection over `manager`, its other neighbours fakes; the kill switch is off.
std::shared_ptr<VpnConnection> makeConnection(std::shared_ptr<VpnManager> manager,
                                              std::shared_ptr<Reachability> reachability,
                                              const std::string& defaultsPath,
                                              std::shared_ptr<platform::DispatchQueue> main) {
  const auto killSwitch = std::make_shared<testing::FakeKillSwitch>();
  killSwitch->stateAnswer.answerWith(false, false, false, std::nullopt);
  return VpnConnection::create({.pemmitClient = std::make_shared<testing::FakePemmitClient>(),
                                .correlationId = std::make_shared<testing::FakeCorrelationId>("id"),
                                .captivePortal = std::make_shared<testing::FakeCaptivePortal>(),
                                .defaults = platform::UserDefaults::createWithPath(defaultsPath),
                                .ipInfo = std::make_shared<testing::FakeVpnConnectionIpInfo>(),
                                .killSwitch = killSwitch,
                                .reachability = std::move(reachability),
                                .hlcManager = std::make_shared<testing::FakeHLCManagerv4>(),
                                .vpnManager = std::move(manager),
                                .reports = std::make_shared<testing::FakeConnectionReports>(),
                                .notificationCenter = nullptr,
                                .mainQueue = std::move(main)});
}

std::vector<std::uint8_t> profileNaming(const std::string& name) {
  const std::string text = "<key>UserDefinedName</key><string>" + name + "</string>";
  return {text.begin(), text.end()};
}

TEST(VpnConnectionStressTest, ServiceSearchesRacingDisconnectsAllFinish) {
  platform::testing::TemporaryRoot root;
  platform::testing::TemporaryDirectory folder;
  const auto clock = std::make_shared<platform::VirtualClock>();
  const auto previousEngine = ConnectionEngine::setShared(ConnectionEngine::create(clock));
  publishAgentLogTarget(std::make_shared<SilentTarget>());
  applyServices({{"A", "Alpha"}, {"B", "Beta"}});

  const auto main = platform::DispatchQueue::create("main.stress", clock);
  const auto service = NetworkConnection::create("Alpha", main);
  ASSERT_TRUE(service);
  const auto manager = std::make_shared<ServiceVpnManager>(service);
  const auto connection = makeConnection(manager, std::make_shared<testing::FakeReachability>(),
                                         folder / "suite.plist", main);

  std::mutex mutex;
  std::condition_variable finished;
  int running = 2;
  std::atomic<int> disconnectsAnswered{0};
  const auto done = [&] {
    std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };
  // Each search finds another service (or none), so each one publishes a status.
  std::thread searches([&] {
    for (int round = 0; round < kRounds; ++round) {
      static const char* const kNames[] = {"Alpha", "Beta", "Gamma"};
      service->setServiceNameWithProfile(profileNaming(kNames[round % 3]));
      service->searchNetworkServices();
    }
    done();
  });
  std::thread disconnects([&] {
    for (int round = 0; round < kRounds; ++round) {
      connection->disconnectWithReason(
          130, [&](const platform::OptionalError&) { disconnectsAnswered.fetch_add(1); });
    }
    done();
  });

  {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, kDeadlockBound, [&] { return running == 0; })) {
      // The threads cannot be joined: end here, with the reason.
      std::fprintf(stderr, "Searches and disconnects deadlocked\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  searches.join();
  disconnects.join();
  // A stop asked before the manager knew the service's status waits for the VPN's end or
  // its timer, and the disconnects after it join it: once the timer has passed, every
  // disconnect has been answered.
  clock->advance(16s);
  EXPECT_TRUE(
      platform::testing::waitUntil([&] { return disconnectsAnswered.load() == kRounds; }, 10s))
      << disconnectsAnswered.load() << " of " << kRounds << " disconnects answered";
  EXPECT_EQ(connection->connected().value(), false);

  publishAgentLogTarget(nullptr);
  ConnectionEngine::setShared(previousEngine);
}

// The user's connects, each cancelled by a disconnect at once or a little later, while
// the service starts of the cancelled connects arrive after the stops: after the last
// disconnect the VPN stays down.
TEST(VpnConnectionStressTest, ConnectsCancelledByDisconnectsLeaveTheVpnDown) {
  platform::testing::TemporaryRoot root;
  platform::testing::TemporaryDirectory folder;
  const auto clock = std::make_shared<platform::VirtualClock>();
  const auto previousEngine = ConnectionEngine::setShared(ConnectionEngine::create(clock));
  publishAgentLogTarget(std::make_shared<SilentTarget>());
  applyServices({{"A", "Alpha"}});

  const auto main = platform::DispatchQueue::createDriven("main.race", clock);
  const auto service = NetworkConnection::create("Alpha", main);
  ASSERT_TRUE(service);
  // Starts late by none, less than, about and more than the engine's connecting time.
  const auto manager = std::make_shared<ServiceVpnManager>(
      service, main, std::vector<platform::Clock::Duration>{0ms, 300ms, 900ms, 1500ms});
  const auto reachability = std::make_shared<testing::FakeReachability>();
  reachability->checkWithTimeoutAnswer.answerWith(false, std::nullopt, 2);
  const auto connection = makeConnection(manager, reachability, folder / "suite.plist", main);

  // The store tells of the service's states on threads of its own: the time moves on
  // only once the manager has heard of the state that the engine is in.
  const auto heardOfEngine = [&] {
    return platform::testing::waitUntil(
        [&] {
          main->drain();
          return manager->status() == 2 + platform::netconfig::ConnectionStatusStore::read("A");
        },
        10s);
  };
  const auto pass = [&](platform::Clock::Duration time) {
    for (auto passed = 0ms; passed < time; passed += 100ms) {
      clock->advance(100ms);
      if (!heardOfEngine()) return false;
    }
    return true;
  };
  service->searchNetworkServices();
  ASSERT_TRUE(heardOfEngine());
  ASSERT_EQ(manager->status(), 2);

  int disconnectsAnswered = 0;
  // How long each round's disconnect follows its connect.
  const std::vector<platform::Clock::Duration> gaps{0ms, 0ms, 200ms, 600ms, 0ms, 1200ms};
  for (std::size_t round = 0; round < 3 * gaps.size(); ++round) {
    connection->connectWithReason(129, std::nullopt,
                                  [](bool, bool, const platform::OptionalError&) {});
    ASSERT_TRUE(pass(gaps[round % gaps.size()])) << "round " << round;
    connection->disconnectWithReason(
        128, [&](const platform::OptionalError&) { ++disconnectsAnswered; });
    ASSERT_TRUE(heardOfEngine()) << "round " << round;
  }
  // Past every late start, the engine's connecting time and the disconnect timer.
  ASSERT_TRUE(pass(20s));

  EXPECT_EQ(platform::netconfig::ConnectionStatusStore::read("A"),
            NetworkConnection::kStatusDisconnected);
  EXPECT_EQ(manager->status(), 2);
  EXPECT_FALSE(connection->connected().value());
  EXPECT_EQ(disconnectsAnswered, static_cast<int>(3 * gaps.size()));

  publishAgentLogTarget(nullptr);
  ConnectionEngine::setShared(previousEngine);
}

}  // namespace
}  // namespace quillet::session
