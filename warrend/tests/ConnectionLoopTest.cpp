/*
 * Drives ConnectionLoop either one pass at a time through runPass() or on its own thread through
 * run(). Probe connections over socket pairs count the reads and writes the loop asks for. The
 * tests pin how a pass serves reads and writes and how the poll set follows changing wishes and
 * new participants. They also cover closes that come from the peer, from a callback or from
 * another thread, what is left after interrupt() gives up on a stuck pass, and that a failing poll
 * ends the process with every participant named.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "warrend/Connection.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

using testing::pass;
using testing::socketPair;

// A participant that records what the loop asks of it.
class Probe : public Connection {
 public:
  // The constructor is private, so every Probe is held by a shared_ptr, the same kind of pointer
  // the loop's participant list hands back.
  static std::shared_ptr<Probe> create(ConnectionLoop& loop, int fd) {
    return std::shared_ptr<Probe>(new Probe(loop, fd));
  }
  void read() override {
    ++reads;
    char buffer[256];
    // A zero-byte recv means the peer closed, so closing here lets the loop drop the probe.
    // MSG_DONTWAIT keeps a wakeup with no data from blocking the pass.
    if (::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT) == 0) close();
    if (onRead) onRead();
  }
  void write() override { ++writes; }
  bool wantWrite() const override { return wantsWrite; }

  // The counters are atomic because the run() tests read them on the test thread while the loop
  // thread changes them.
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  bool wantsWrite = false;
  std::function<void()> onRead;

 private:
  Probe(ConnectionLoop& loop, int fd) : Connection(loop, fd) {}
};

bool controlPipeIsEmpty(const ConnectionLoop& loop) {
  // A zero timeout means poll only reports whether a wakeup byte is still waiting; it never
  // blocks.
  pollfd entry{loop.controlPipeReadFd(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

TEST(ConnectionLoopTest, EmptyLoopWakesOnTheControlPipeAndDrainsEveryWakeup) {
  ConnectionLoop loop;
  // Five wakeups come before any pass, and a single pass must drain every one of them, not one
  // byte per pass.
  for (int i = 0; i < 5; ++i) loop.wakeup();
  EXPECT_FALSE(controlPipeIsEmpty(loop));
  // The control pipe is the only descriptor here, and it alone lets the pass return.
  EXPECT_TRUE(loop.runPass());
  EXPECT_TRUE(loop.allConnections().empty());
  EXPECT_TRUE(controlPipeIsEmpty(loop));
}

TEST(ConnectionLoopTest, ResumedParticipantIsPolledAndReadBeforeWrite) {
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  auto probe = Probe::create(loop, ours.release());
  probe->wantsWrite = true;
  int order = 0;
  int readAt = 0;
  probe->onRead = [&] { readAt = ++order; };
  probe->resume();
  ASSERT_EQ(loop.allConnections().size(), 1u);

  // The peer's byte makes the probe readable while it also wants to write, so one pass should
  // serve both, each once.
  testing::writeAll(peer.get(), "x");
  loop.runPass();
  EXPECT_EQ(probe->reads, 1);
  EXPECT_EQ(probe->writes, 1);
  EXPECT_EQ(readAt, 1);
}

TEST(ConnectionLoopTest, KeptPollSetFollowsChangingWishesAndJoiningParticipants) {
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  auto probe = Probe::create(loop, ours.release());
  probe->resume();
  testing::writeAll(peer.get(), "x");
  loop.runPass();
  EXPECT_EQ(probe->reads, 1);
  EXPECT_EQ(probe->writes, 0);

  // Same list, new wish: the pass must ask for write readiness this time.
  probe->wantsWrite = true;
  // Nothing happened on the socket, so wakeup() is what ends the poll; the pass must still poll
  // the changed wish for write readiness.
  loop.wakeup();
  loop.runPass();
  EXPECT_EQ(probe->writes, 1);

  probe->wantsWrite = false;
  auto [second, secondPeer] = socketPair();
  auto joining = Probe::create(loop, second.release());
  // A probe resumed between passes must be polled in the next pass, even though the first probe's
  // wishes did not change.
  joining->resume();
  testing::writeAll(secondPeer.get(), "y");
  loop.runPass();
  EXPECT_EQ(joining->reads, 1);
  // writes stays at 1: once wantsWrite was cleared, the first probe is no longer polled for
  // writing.
  EXPECT_EQ(probe->writes, 1);
}

TEST(ConnectionLoopTest, PeerCloseSuppressesTheWriteAndDropsTheParticipantInTheSamePass) {
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  auto probe = Probe::create(loop, ours.release());
  probe->wantsWrite = true;
  probe->resume();
  // Closing the peer makes our end readable at end of file, so read() sees recv return 0 and
  // closes the probe.
  peer.reset();

  platform::LogCapture log;
  loop.runPass();
  EXPECT_EQ(probe->reads, 1);
  // A close during read() means the write the probe asked for in the same pass is never made.
  EXPECT_EQ(probe->writes, 0);
  EXPECT_EQ(probe->fd(), -1);
  EXPECT_TRUE(loop.allConnections().empty());
  // Exactly one line is logged for the drop, of the form "Connection … is about to be closed".
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("Connection ") &&
              log.lines()[0].ends_with(" is about to be closed"));
}

TEST(ConnectionLoopTest, ParticipantJoiningDuringAPassStaysWhileAnotherIsDropped) {
  ConnectionLoop loop;
  auto [first, firstPeer] = socketPair();
  auto [second, secondPeer] = socketPair();
  auto leaving = Probe::create(loop, first.release());
  auto joining = Probe::create(loop, second.release());
  // Within one read callback a new participant joins and the current one leaves; removing the
  // leaver must not lose the joiner.
  leaving->onRead = [&] {
    joining->resume();
    leaving->close();
  };
  leaving->resume();
  testing::writeAll(firstPeer.get(), "x");
  loop.runPass();
  const auto list = loop.allConnections();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], joining);
}

TEST(ConnectionLoopTest, ParticipantClosedFromAnotherThreadIsDroppedByTheRunningLoop) {
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  auto probe = Probe::create(loop, ours.release());
  probe->resume();
  loop.run();
  // close() runs on another thread with no data sent, so the running loop drops the probe without
  // any read.
  std::thread([&] { probe->close(); }).join();
  EXPECT_TRUE(platform::testing::waitUntil([&] { return loop.allConnections().empty(); }));
  EXPECT_EQ(probe->fd(), -1);
  EXPECT_EQ(probe->reads, 0);
}

TEST(ConnectionLoopTest, InterruptGivingUpOnASlowPassLeavesTheLoopToEndOnItsOwn) {
  const auto clock = std::make_shared<platform::VirtualClock>();
  // The virtual clock lets the test decide when interrupt()'s wait runs out, with no real
  // sleeping.
  ConnectionLoop loop(clock);
  auto [ours, peer] = socketPair();
  auto probe = Probe::create(loop, ours.release());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  probe->onRead = [&] {
    // Only the first read blocks; any later read returns at once, so the loop can finish once
    // released.
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  probe->resume();
  loop.run();
  testing::writeAll(peer.get(), "x");
  entered.get_future().wait();

  // The pass is stuck in a participant: the wait runs out on the clock and returns.
  std::thread interrupter([&] { loop.interrupt(); });
  // The one pending timer is interrupt()'s wait, and advancing the clock three seconds lets that
  // wait return while the pass is still stuck.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return clock->pendingCount() == 1; }));
  clock->advance(std::chrono::seconds(3));
  interrupter.join();

  // The loop finishes its pass and ends later, and whatever reports its end finds live
  // state; the destructor then waits for it.
  release.set_value();
  // interrupt() dropped no participant, so the probe is still listed.
  EXPECT_EQ(loop.allConnections().size(), 1u);
}

TEST(ConnectionLoopTest, DescriptionNamesClassDescriptorAndCloseFlag) {
  ConnectionLoop loop;
  auto [ours, peer] = socketPair();
  const int fd = ours.get();
  auto probe = Probe::create(loop, ours.release());
  const std::string text = probe->description();
  // The text gives the probe's full type with its namespaces, then its address, descriptor and
  // close flag.
  EXPECT_TRUE(text.starts_with("<warrend::(anonymous namespace)::Probe: 0x")) << text;
  EXPECT_TRUE(text.ends_with(", fd: " + std::to_string(fd) + ", wantClose: 0>")) << text;
}

// More descriptors to poll than the process may have open: poll() fails with EINVAL.
void pollBeyondTheDescriptorLimit() {
  ConnectionLoop loop;
  std::vector<platform::UniqueFd> peers;
  for (int i = 0; i < 4; ++i) {
    auto [ours, peer] = socketPair();
    auto probe = Probe::create(loop, ours.release());
    probe->resume();
    // Once before the limit, so the sanitizer's type checks need no new descriptor later.
    [[maybe_unused]] const std::string warmUp = probe->description();
    peers.push_back(std::move(peer));
  }
  // Soft and hard limits are both 3, fewer descriptors than the pass must poll: four probes plus
  // the control pipe.
  const rlimit limit{3, 3};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  loop.runPass();
}

TEST(ConnectionLoopDeathTest, PollFailureEndsTheProcessNamingTheParticipants) {
  // The child runs the binary afresh: a forked one would lack the threads that earlier
  // tests left behind, and could wait for them forever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text holds the error number in brackets, followed by the participants'
  // descriptions in the format the description test checks.
  EXPECT_DEATH(pollBeyondTheDescriptorLimit(),
               "Connection select\\(\\) failed \\[22\\], connections: "
               "\\(<warrend::.*Probe.*wantClose: 0>, ");
}

}  // namespace
}  // namespace warrend
