/*
 * Tests NetworkConnection against a connection engine driven by a virtual clock, services written
 * through the applied-services helper, and a status store that other processes could write. Each
 * test gets a fresh connection whose status changes are recorded in published_. Work lands on a
 * driven main queue, so runUntil drains it while polling a condition. The agent log is captured
 * through a recording target, installed in SetUp and removed in TearDown along with the previous
 * shared engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/session/tests/AppliedServices.h"

namespace quillet::session {
namespace {

using platform::netconfig::ConnectionEngine;
using platform::netconfig::ConnectionStatusStore;
using platform::testing::waitUntil;

// Matching is by containment, so "Quellmoor VPN" matches as well as "Quellmoor".
constexpr const char* kName = "Quellmoor";

// Collects agent log lines under a mutex. lines() returns a copy, so a caller reads a snapshot
// even while lines keep arriving.
class RecordingTarget final : public AgentLogTarget {
 public:
  void log(const std::string& text) override { add(text); }
  void logInfo(const std::string& text) override { add(text); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class NetworkConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setShared hands back the engine it replaces, which TearDown restores. The new engine runs on
    // the virtual clock, so connect and disconnect delays pass only when a test advances it.
    previousEngine_ = ConnectionEngine::setShared(ConnectionEngine::create(clock_));
    publishAgentLogTarget(log_);
    connection_ = NetworkConnection::create(kName, main_);
    ASSERT_TRUE(connection_);
    // Only the new value is recorded. The previous one passed to the observer is ignored.
    observation_ = connection_->status().observe(
        [this](const std::int32_t& value, const std::int32_t&) { published_.push_back(value); });
  }
  void TearDown() override {
    // The connection is released first, while its log target and engine are still installed.
    connection_.reset();
    publishAgentLogTarget(nullptr);
    ConnectionEngine::setShared(previousEngine_);
  }

  // Runs the main queue until `condition` holds.
  bool runUntil(const std::function<bool()>& condition) {
    // Each poll drains main, so callbacks posted there run before the condition is read again. The
    // result of waitUntil is returned for the test to assert.
    return waitUntil([&] {
      main_->drain();
      return condition();
    });
  }
  bool runUntilStatus(std::int32_t status) {
    return runUntil([&] { return connection_->status().value() == status; });
  }

  platform::testing::TemporaryRoot root_;
  // The connection engine's delays pass on this clock.
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<ConnectionEngine> previousEngine_;
  std::shared_ptr<RecordingTarget> log_ = std::make_shared<RecordingTarget>();
  std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main.test");
  std::shared_ptr<NetworkConnection> connection_;
  std::shared_ptr<Observable<std::int32_t>::Observation> observation_;
  std::vector<std::int32_t> published_;
};

TEST_F(NetworkConnectionTest, FollowsTheFirstServiceWhoseNameContainsOursAcrossChanges) {
  // A does not match. B is the first service whose name contains kName, so B is followed and C is
  // ignored.
  applyServices({{"A", "Other"}, {"B", "Quellmoor VPN"}, {"C", "Quellmoor"}});
  EXPECT_EQ(connection_->status().value(), NetworkConnection::kStatusInvalid);
  connection_->searchNetworkServices();
  EXPECT_EQ(published_, std::vector<std::int32_t>{NetworkConnection::kStatusDisconnected});

  // Another process connects service B; C changing state is not ours to see.
  ASSERT_FALSE(ConnectionStatusStore::write("C", NetworkConnection::kStatusConnected));
  ASSERT_FALSE(ConnectionStatusStore::write("B", NetworkConnection::kStatusConnecting));
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusConnecting));

  // A store change that keeps the same service re-creates nothing and assigns nothing.
  applyServices({{"A", "Other renamed"}, {"B", "Quellmoor VPN"}, {"C", "Quellmoor"}});
  connection_->searchNetworkServices();
  ASSERT_FALSE(ConnectionStatusStore::write("B", NetworkConnection::kStatusConnected));
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusConnected));

  // Removal reads invalid even from connected; the service back reads its own state.
  applyServices({{"A", "Other"}});
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusInvalid));
  applyServices({{"D", "Quellmoor"}});
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusDisconnected));
  // The removal may be published twice: by the connection and by the search.
  std::vector<std::int32_t> changes = published_;
  // std::unique collapses only adjacent duplicates, so a twice-published invalid counts once here.
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
  EXPECT_EQ(changes, (std::vector<std::int32_t>{
                         NetworkConnection::kStatusDisconnected,
                         NetworkConnection::kStatusConnecting,
                         NetworkConnection::kStatusConnected,
                         NetworkConnection::kStatusInvalid,
                         NetworkConnection::kStatusDisconnected,
                     }));
  // Connecting must appear exactly once in the raw list, so neither the repeated search nor the
  // store change published it twice.
  EXPECT_EQ(std::count(published_.begin(), published_.end(), NetworkConnection::kStatusConnecting),
            1);
}

TEST_F(NetworkConnectionTest, ConnectWaitsForTheServiceAndOnlyTheLastRequestRuns) {
  std::vector<std::string> completions;
  // No service exists yet, so the connect requests below must wait for one to appear.
  connection_->searchNetworkServices();
  // This first request is replaced by the second and its completion never runs, as 458 checks.
  connection_->connect([&](const platform::OptionalError&) { completions.push_back("first"); });
  connection_->connect([&](const platform::OptionalError& error) {
    EXPECT_TRUE(main_->isCurrent());
    completions.push_back(error ? "second failed" : "second");
  });
  main_->drain();
  EXPECT_TRUE(completions.empty());

  applyServices({{"S", kName}});
  ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
  EXPECT_EQ(completions, std::vector<std::string>{"second"});
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusConnecting));
  // The engine moves from connecting to connected only once its default connect delay has passed
  // on the virtual clock.
  clock_->advance(ConnectionEngine::Behaviour::kDefaultConnectDelay);
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusConnected));
  // The engine records the new state in the status store under the service's identifier.
  EXPECT_EQ(ConnectionStatusStore::read("S"), NetworkConnection::kStatusConnected);

  // A present service makes disconnect return no error. The state change then arrives through the
  // status.
  EXPECT_FALSE(connection_->disconnect());
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusDisconnecting));
  clock_->advance(ConnectionEngine::Behaviour::kDefaultDisconnectDelay);
  ASSERT_TRUE(runUntilStatus(NetworkConnection::kStatusDisconnected));
}

TEST_F(NetworkConnectionTest, StartAndStopWithoutAServiceFailWithTheNetworkServiceError) {
  // Without any search there is no service, so disconnect fails at once and logs the numeric code.
  const platform::OptionalError stopped = connection_->disconnect();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->domain, HalcyraErrorDomain::kDomain);
  EXPECT_EQ(stopped->code, HalcyraErrorDomain::kNetworkServiceFailed);
  EXPECT_EQ(log_->lines().back(), "Disconnect using a system configuration framework failed: 5001");

  // A service watched but gone from the configuration cannot start.
  applyServices({{"S", kName}});
  connection_->searchNetworkServices();
  // The service was found by the search and then removed, so the connection still watches an
  // identifier the configuration no longer holds.
  applyServices({});
  // The outer optional tells "not called yet" apart from "called with no error".
  std::optional<platform::OptionalError> started;
  connection_->connect([&](const platform::OptionalError& error) { started = error; });
  ASSERT_TRUE(runUntil([&] { return started.has_value(); }));
  ASSERT_TRUE(*started);
  EXPECT_EQ((*started)->code, HalcyraErrorDomain::kNetworkServiceFailed);
}

TEST_F(NetworkConnectionTest, ServerAddressOnlyFromASingleRacoonEntry) {
  // The run folder is resolved inside the temporary root, so each test starts without it.
  const std::filesystem::path folder = root_.resolve(NetworkConnection::kRacoonRunFolder);
  // The expected results are: no folder gives nothing, an empty folder gives nothing, one conf
  // entry gives its address, and a second entry brings the result back to nothing.
  EXPECT_FALSE(connection_->vpnServerIpAddress());
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(connection_->vpnServerIpAddress());
  std::ofstream(folder / "198.51.100.7.conf") << "remote 198.51.100.7";
  EXPECT_EQ(connection_->vpnServerIpAddress(), "198.51.100.7");
  std::ofstream(folder / "203.0.113.9.conf") << "remote 203.0.113.9";
  EXPECT_FALSE(connection_->vpnServerIpAddress());
}

TEST_F(NetworkConnectionTest, TakesTheServiceNameFromAProfile) {
  struct Case {
    std::string profile;
    std::string expected;
  };
  // Whitespace, tabs and CR/LF around the name are trimmed. The first string after the key wins.
  // An unterminated string, a missing key or an empty profile keeps kName.
  const std::vector<Case> cases = {
      {"<dict><key>UserDefinedName</key>\n\t<string>\n  Halcyon VPN \r\n</string></dict>",
       "Halcyon VPN"},
      // The string after the key counts, not an earlier one.
      {"<string>early</string><key>UserDefinedName</key><string>Late</string>", "Late"},
      {"<key>UserDefinedName</key><string>unterminated", kName},
      {"<key>Other</key><string>x</string>", kName},
      {"", kName},
  };
  for (const auto& [profile, expected] : cases) {
    // Each case uses a fresh connection, so a name set by an earlier case cannot carry over.
    const auto connection = NetworkConnection::create(kName, main_);
    connection->setServiceNameWithProfile({profile.begin(), profile.end()});
    EXPECT_EQ(connection->serviceName(), expected) << profile;
  }
}

}  // namespace
}  // namespace quillet::session
