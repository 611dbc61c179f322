#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <vector>

#include "platform/frameworks/netutils/ConnectPinger.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform::netutils {
namespace {

// A loopback port that accepts connections (the kernel completes them from the backlog).
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;

  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
};

TEST(ConnectPingerTest, CountsEveryPingTellsTheObserverAndAveragesTheAnswers) {
  Listener listener;
  ConnectPinger pinger("127.0.0.1", 3, 1.5, listener.port);
  std::vector<unsigned> seen;
  std::atomic<bool> done = false;
  pinger.observePings([&](unsigned pings) { seen.push_back(pings); });
  pinger.startPingingWithCompletion([&] { done = true; });

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(pinger.pings(), 3u);
  EXPECT_GT(pinger.latency(), 0);
  EXPECT_LT(pinger.latency(), 1.5);
}

TEST(ConnectPingerTest, AnUnknownHostGivesNoLatencyAndStillCompletes) {
  ConnectPinger pinger("no-such-host.invalid", 2, 0.2);
  std::atomic<bool> done = false;
  pinger.startPingingWithCompletion([&] { done = true; });

  ASSERT_TRUE(testing::waitUntil([&] { return done.load(); }));
  EXPECT_EQ(pinger.pings(), 2u);
  EXPECT_EQ(pinger.latency(), 0);
}

}  // namespace
}  // namespace platform::netutils
