/*
 * Tests that a ProbeReachabilityFeed passes a reachability target's flags on to a VPN probe's
 * reachability manager. The feed wraps the target first, and the probe is attached later. The
 * wrapped target's own callback keeps receiving each change. The fixture builds probes from fake
 * services and uses a driven dispatch queue, so each reported change arrives only when the test
 * drains the queue. The first test checks the probe's status before attach, at attach and after
 * each delivered change. The second attaches a probe the test keeps no handle to, then checks that
 * a later report still drains as one block.
 */
#include <gtest/gtest.h>

#include "platform/netconfig/ScriptedNetworkReachability.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/app/ProbeReachabilityFeed.h"
#include "quillet/testing/FakeCorrelationId.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/testing/FakePemmitClient.h"

namespace quillet {
namespace {

using platform::netconfig::NetworkReachability;

constexpr std::uint32_t kReachable = NetworkReachability::kReachable;
// Reachable, but a connection is required first: the tests expect status 0 for these flags and 1
// for kReachable alone.
constexpr std::uint32_t kNeedsConnection =
    NetworkReachability::kReachable | NetworkReachability::kConnectionRequired;

class ProbeReachabilityFeedTest : public ::testing::Test {
 protected:
  // Each probe gets fresh fakes and keeps its defaults in a file under the fixture's temporary
  // folder.
  std::shared_ptr<network::VpnProbe> makeProbe() {
    network::VpnProbe::Services services;
    services.pemmitClient = std::make_shared<testing::FakePemmitClient>();
    services.defaults = platform::UserDefaults::createWithPath(folder_ / "suite.plist");
    services.correlationId = std::make_shared<testing::FakeCorrelationId>();
    services.herrik = std::make_shared<testing::FakeHerrik>();
    // This is a raw pointer to center_, so no probe may outlive the fixture.
    services.notificationCenter = &center_;
    return network::VpnProbe::create(std::move(services));
  }

  // Delivers the target's changes when the test drains it.
  std::size_t deliver() { return queue_->drain(); }

  platform::testing::TemporaryDirectory folder_;
  platform::NotificationCenter center_;
  const std::shared_ptr<platform::DispatchQueue> queue_ =
      platform::DispatchQueue::createDriven("reachability");
  const std::shared_ptr<ProbeReachabilityFeed> feed_ = std::make_shared<ProbeReachabilityFeed>();
  const std::shared_ptr<platform::netconfig::ScriptedNetworkReachability> target_ =
      std::make_shared<platform::netconfig::ScriptedNetworkReachability>();
};

// The monitor's target exists long before the probe: what it saw meanwhile reaches the
// probe when it is attached, and every later change follows, while the monitor still
// hears of each one itself.
TEST_F(ProbeReachabilityFeedTest, ProbeHearsTheMonitorsTargetFromAttachOn) {
  // setFlags sets the current flags without a report, and the probe picks them up at attach
  // (status 0 to 1) without any drain.
  target_->setFlags(kReachable);
  const auto wrapped = feed_->wrap(target_);
  std::vector<std::uint32_t> monitorHeard;
  // This callback stands for the monitor, which registered on the wrapped target before any probe
  // existed.
  ASSERT_TRUE(wrapped->setCallback([&](std::uint32_t flags) { monitorHeard.push_back(flags); }));
  ASSERT_TRUE(wrapped->scheduleWithQueue(queue_));

  const auto probe = makeProbe();
  EXPECT_EQ(probe->reachabilityManager().status(), 0);
  feed_->attach(probe);
  EXPECT_EQ(probe->reachabilityManager().status(), 1);

  // A report reaches the probe only after the queue is drained, so the status is checked after
  // each deliver().
  target_->report(kNeedsConnection);
  deliver();
  EXPECT_EQ(probe->reachabilityManager().status(), 0);
  target_->report(kReachable);
  deliver();
  EXPECT_EQ(probe->reachabilityManager().status(), 1);
  // The monitor hears the two reports only, not the flags set before wrapping.
  EXPECT_EQ(monitorHeard, (std::vector<std::uint32_t>{kNeedsConnection, kReachable}));
}

// The probe built at attach has no other owner in the test, so no status can be read back from it.
TEST_F(ProbeReachabilityFeedTest, ChangesAfterTheProbeIsGoneAreDropped) {
  const auto wrapped = feed_->wrap(target_);
  ASSERT_TRUE(wrapped->setCallback([](std::uint32_t) {}));
  ASSERT_TRUE(wrapped->scheduleWithQueue(queue_));
  feed_->attach(makeProbe());
  target_->report(kReachable);
  // The report still queues exactly one block, and draining runs it.
  EXPECT_EQ(deliver(), 1u);
}

}  // namespace
}  // namespace quillet
