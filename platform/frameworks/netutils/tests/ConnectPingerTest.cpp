/*
 * Exercises the pingers against loopback and against a name that does not resolve, and checks
 * ReachabilityManager's change filtering. The pinger tests wait on an atomic flag set by the
 * completion before reading results, because pings run on the pinger's own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/frameworks/netutils/ConnectPinger.h"
#include "platform/frameworks/netutils/IcmpPinger.h"
#include "platform/frameworks/netutils/ReachabilityManager.h"
#include "platform/runtime/testing/LoopbackListener.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform::netutils {
namespace {

TEST(ConnectPingerTest, CountsEveryPingTellsTheObserverAndAveragesTheAnswers) {
  const platform::testing::LoopbackListener listener;
  ConnectPinger pinger("127.0.0.1", 3, 1.5, listener.port());
  std::vector<unsigned> seen;
  std::atomic<bool> done = false;
  // The observer runs on the pinger's thread, and seen is read only after the completion flag is
  // set.
  pinger.observePings([&](unsigned pings) { seen.push_back(pings); });
  pinger.startPingingWithCompletion([&] { done = true; });

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(pinger.pings(), 3u);
  EXPECT_EQ(pinger.successfulPings(), 3u);
  EXPECT_GT(pinger.latency(), 0);
  EXPECT_LT(pinger.latency(), 1.5);
}

TEST(ConnectPingerTest, AnUnknownHostGivesNoLatencyAndStillCompletes) {
  // Names under the reserved .invalid domain never resolve, so each ping returns -1 at
  // getaddrinfo() but still counts.
  ConnectPinger pinger("no-such-host.invalid", 2, 0.2);
  std::atomic<bool> done = false;
  pinger.startPingingWithCompletion([&] { done = true; });

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(pinger.pings(), 2u);
  EXPECT_EQ(pinger.successfulPings(), 0u);
  EXPECT_EQ(pinger.latency(), 0);
}

// Callers commonly keep a pinger alive only until its completion runs.
TEST(ConnectPingerTest, APingerReleasedByItsOwnCompletionEndsCleanly) {
  const platform::testing::LoopbackListener listener;
  auto pinger = std::make_shared<ConnectPinger>("127.0.0.1", 1, 1.5, listener.port());
  std::shared_ptr<ConnectPinger> keeper = pinger;
  std::atomic<bool> done = false;
  // The completion drops the last reference on the pinger's own thread, which takes the detach
  // path in stopAndJoin().
  pinger->startPingingWithCompletion([&] {
    keeper.reset();
    done = true;
  });
  pinger.reset();

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
}

TEST(IcmpPingerTest, LoopbackAnswersEveryPingWhereTheSystemAllowsIt) {
  // Systems that refuse unprivileged ICMP sockets skip this test rather than fail it.
  if (!IcmpPinger::available()) GTEST_SKIP() << "no unprivileged ICMP sockets here";
  IcmpPinger pinger("127.0.0.1", 2, 1.0);
  std::atomic<bool> done = false;
  pinger.startPingingWithCompletion([&] { done = true; });

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(pinger.successfulPings(), 2u);
  EXPECT_GT(pinger.latency(), 0);
}

class RecordingDelegate final : public ReachabilityDelegate {
 public:
  void reachabilityStatusDidChange(int status) override { statuses.push_back(status); }
  std::vector<int> statuses;
};

TEST(ReachabilityManagerTest, TellsLiveDelegatesOfChangesOnly) {
  ReachabilityManager manager;
  auto kept = std::make_shared<RecordingDelegate>();
  auto gone = std::make_shared<RecordingDelegate>();
  manager.addDelegate(kept);
  manager.addDelegate(gone);
  gone.reset();

  // The first 0 equals the initial status and the second 2 repeats, so only 2, 1, 0 reach the live
  // delegate. The released delegate is skipped.
  for (int status : {0, 2, 2, 1, 0}) manager.setStatus(status);

  EXPECT_EQ(kept->statuses, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(manager.status(), 0);
}

}  // namespace
}  // namespace platform::netutils
