// The VPN connection and the network service connection together, across threads: a
// service search publishes a status that reaches the connection's lock through the VPN
// manager, while a disconnect reaches the service connection through the same manager.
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
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/AgentLog.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/session/VpnConnection.h"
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
using platform::PropertyValue;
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
// caller's thread.
class ServiceVpnManager final : public VpnManager {
 public:
  explicit ServiceVpnManager(std::shared_ptr<quillet::NetworkConnection> service)
      : service_(std::move(service)) {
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
    service_->connect(std::move(completion));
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
  std::weak_ptr<VpnManagerDelegate> delegate_;
  std::atomic<std::int64_t> status_{0};
  std::shared_ptr<Observable<std::int32_t>::Observation> observation_;
};

void applyServices(const std::vector<std::pair<std::string, std::string>>& services) {
  PropertyValue::Dictionary all;
  for (const auto& [id, name] : services) {
    all.emplace(id, PropertyValue::Dictionary{{"UserDefinedName", name}});
  }
  auto preferences = platform::netconfig::Preferences::create("test");
  preferences->setValue("NetworkServices", std::move(all));
  ASSERT_FALSE(preferences->commit());
  ASSERT_FALSE(preferences->apply());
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
  const auto killSwitch = std::make_shared<testing::FakeKillSwitch>();
  killSwitch->stateAnswer.answerWith(false, false, false, std::nullopt);
  const auto connection = VpnConnection::create(
      {.pemmitClient = std::make_shared<testing::FakePemmitClient>(),
       .correlationId = std::make_shared<testing::FakeCorrelationId>("id"),
       .captivePortal = std::make_shared<testing::FakeCaptivePortal>(),
       .defaults = platform::UserDefaults::createWithPath(folder / "suite.plist"),
       .ipInfo = std::make_shared<testing::FakeVpnConnectionIpInfo>(),
       .killSwitch = killSwitch,
       .reachability = std::make_shared<testing::FakeReachability>(),
       .hlcManager = std::make_shared<testing::FakeHLCManagerv4>(),
       .vpnManager = manager,
       .reports = std::make_shared<testing::FakeConnectionReports>(),
       .notificationCenter = nullptr,
       .mainQueue = main});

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
  EXPECT_GT(disconnectsAnswered.load(), 0);
  EXPECT_EQ(connection->connected().value(), false);

  publishAgentLogTarget(nullptr);
  ConnectionEngine::setShared(previousEngine);
}

}  // namespace
}  // namespace quillet::session
