/*
 * Tests WakeupPipe: wake() makes the read end readable, and drain() makes it quiet again, observed
 * through poll on readFd(). Repeated wakes merge into one readable state, and the pipe keeps
 * working after being moved out of its create() result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "platform/runtime/WakeupPipe.h"

namespace {

// True only when poll reports this one descriptor readable within timeoutMs; a timeout of 0 checks
// without waiting.
bool readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WakeupPipeTest, WakesAPollingThreadAndIsQuietAfterDraining) {
  auto pipe = platform::WakeupPipe::create();
  ASSERT_TRUE(pipe) << pipe.error().fullDescription();
  const int fd = pipe.value().readFd();
  // The read end must be close-on-exec so it does not leak into child processes.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(readable(fd, 0));

  std::thread waker([&] { pipe.value().wake(); });
  EXPECT_TRUE(readable(fd, 10000));
  waker.join();
  pipe.value().drain();
  EXPECT_FALSE(readable(fd, 0));
}

TEST(WakeupPipeTest, NeitherWakeNorDrainEverBlocks) {
  auto pipe = platform::WakeupPipe::create();
  ASSERT_TRUE(pipe);
  // Far more wakes than the pipe holds: the ones that find it full are merged away.
  for (int i = 0; i < 200000; ++i) pipe.value().wake();
  EXPECT_TRUE(readable(pipe.value().readFd(), 0));
  pipe.value().drain();
  EXPECT_FALSE(readable(pipe.value().readFd(), 0));
  pipe.value().drain();  // nothing there: returns at once
  pipe.value().wake();
  EXPECT_TRUE(readable(pipe.value().readFd(), 0));
}

TEST(WakeupPipeTest, AMovedPipeKeepsWorking) {
  auto made = platform::WakeupPipe::create();
  ASSERT_TRUE(made);
  platform::WakeupPipe pipe = made.take();
  pipe.wake();
  EXPECT_TRUE(readable(pipe.readFd(), 0));
  pipe.drain();
  EXPECT_FALSE(readable(pipe.readFd(), 0));
}

}  // namespace
