/*
 * Tests the descriptor I/O helpers on pipes and local sockets. It covers writeAll and readSome
 * across interrupted partial transfers, readAll's size limit, EAGAIN on non-blocking descriptors
 * and EPIPE instead of a fatal SIGPIPE. It also covers gathered sends and appendToFile's creation
 * mode and its refusal of links. Helpers returning an OptionalError are true on failure, while
 * those returning a value are true on success, so ASSERT_FALSE means opposite things for the two
 * kinds. failedCall names the system call an error came from.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/ScopedUmask.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

struct Pipe {
  platform::UniqueFd readEnd;
  platform::UniqueFd writeEnd;
};

Pipe makePipe(int flags = O_CLOEXEC) {
  int fds[2];
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(::pipe2(fds, flags), 0);
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // A repeating a-to-z run (index 27 holds 'b'), so dropped or reordered bytes show up as
  // mismatches.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

// Installs a handler for SIGUSR1 without SA_RESTART, so that blocking calls the
// signal lands in end early: partly done, or with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    // A capture-less lambda converts to the plain function pointer sa_handler needs; it does
    // nothing because only the interruption matters.
    action.sa_handler = [](int) {};
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  // Puts back the earlier disposition so the empty handler does not outlive the test.
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

TEST(FdIoTest, WriteAllAndReadAllCarryEveryByteThroughInterruptedPartialTransfers) {
  const InterruptingSignal signal;
  Pipe pipe = makePipe();
  // 4 << 20 is 4 MiB.
  const std::string sent = patterned(4 << 20);  // far above what a pipe buffers
  std::atomic<bool> writing{true};
  platform::OptionalError writeError;
  std::thread writer([&] {
    writeError = platform::writeAll(pipe.writeEnd.get(), sent);
    // Closing the write end gives the reader end of file, which ends its loop at the zero-byte
    // read.
    pipe.writeEnd.reset();
    // Stops the interrupter, which otherwise keeps signalling forever.
    writing = false;
  });
  const pthread_t writerThread = writer.native_handle();
  // Signals keep landing in the writer's blocked write(), so it returns partial counts
  // or EINTR, while the reader below reads slowly enough for the pipe to fill.
  std::thread interrupter([&] {
    while (writing) {
      ::pthread_kill(writerThread, SIGUSR1);
      std::this_thread::yield();
    }
  });
  std::string received;
  char buffer[1000];
  for (;;) {
    auto got = platform::readSome(pipe.readEnd.get(), buffer, sizeof buffer);
    ASSERT_TRUE(got) << got.error().fullDescription();
    if (got.value() == 0) break;
    received.append(buffer, got.value());
  }
  interrupter.join();
  writer.join();
  EXPECT_FALSE(writeError) << writeError->fullDescription();
  // Comparing with == inside EXPECT_TRUE prints only the two sizes on failure, not megabytes of
  // text.
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(FdIoTest, ReadAllStopsAtItsLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool fits;
  };
  // A limit equal to the size passes and one byte over is refused; the first case shows that a
  // zero limit still accepts empty input.
  const Case cases[] = {{0, 0, true},
                        {10, 10, true},
                        {11, 10, false},
                        {100000, 100000, true},
                        {100000, 99999, false}};
  for (const Case& c : cases) {
    Pipe pipe = makePipe();
    const std::string bytes = patterned(c.size);
    platform::OptionalError writeError;
    std::thread writer([&] {
      // The reader stops early for a refused size: then the writer's rest fails with
      // EPIPE instead of ending the process.
      sigset_t pipeSignal;
      ::sigemptyset(&pipeSignal);
      ::sigaddset(&pipeSignal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      writeError = platform::writeAll(pipe.writeEnd.get(), bytes);
      pipe.writeEnd.reset();
    });
    auto result = platform::readAll(pipe.readEnd.get(), c.limit);
    // Closing the read end before the join makes a writer still blocked on the full pipe fail with
    // EPIPE, so the join cannot hang after a refused read.
    pipe.readEnd.reset();
    writer.join();
    if (c.fits) {
      ASSERT_TRUE(result) << c.size;
      EXPECT_EQ(result.value(), bytes);
      EXPECT_FALSE(writeError);
    } else {
      ASSERT_FALSE(result) << c.size;
      EXPECT_EQ(result.error().code, EFBIG);
    }
  }
}

TEST(FdIoTest, NonBlockingDescriptorsReportEagainInsteadOfWaiting) {
  Pipe pipe = makePipe(O_CLOEXEC | O_NONBLOCK);
  char buffer[4];
  auto nothing = platform::readSome(pipe.readEnd.get(), buffer, sizeof buffer);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code, EAGAIN);
  EXPECT_EQ(platform::failedCall(nothing.error()), "read");

  // Nothing drains the non-blocking pipe, so writing 4 MiB fills it and writeAll reports EAGAIN
  // instead of waiting.
  auto full = platform::writeAll(pipe.writeEnd.get(), patterned(4 << 20));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, EAGAIN);
}

TEST(FdIoTest, SendingToAPeerThatWentAwayIsAnErrorNotASignal) {
  auto pair = platform::localSocketPair(platform::SocketType::stream);
  ASSERT_TRUE(pair);
  // Closing the other end leaves the first with no peer.
  pair.value().second.reset();
  auto error = platform::sendAll(pair.value().first.get(), "hello");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EPIPE);
  EXPECT_EQ(platform::failedCall(*error), "send");
  auto some = platform::sendSome(pair.value().first.get(), "x", 1);
  ASSERT_FALSE(some);
  EXPECT_EQ(some.error().code, EPIPE);
}

TEST(FdIoTest, GatheredSendCarriesThePiecesInOrderInOneCall) {
  auto pair = platform::localSocketPair(platform::SocketType::stream);
  ASSERT_TRUE(pair);
  const std::string_view pieces[] = {"head", "", "body"};
  auto sent = platform::sendSome(pair.value().first.get(), pieces);
  ASSERT_TRUE(sent) << sent.error().fullDescription();
  // 4 + 0 + 4 bytes, because the empty piece adds nothing.
  EXPECT_EQ(sent.value(), 8u);
  char buffer[16];
  auto got = platform::readSome(pair.value().second.get(), buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, got.value()), "headbody");

  // One piece past kMaxSendPieces is refused with EINVAL even though every piece is empty.
  const std::string_view tooMany[platform::kMaxSendPieces + 1] = {};
  auto refused = platform::sendSome(pair.value().first.get(), tooMany);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EINVAL);
  pair.value().second.reset();
  auto gone = platform::sendSome(pair.value().first.get(), pieces);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, EPIPE);
  EXPECT_EQ(platform::failedCall(gone.error()), "sendmsg");
}

TEST(FdIoTest, AppendToFileCreatesWithItsModeAndNeverFollowsALink) {
  platform::testing::TemporaryDirectory folder;
  // Under mask 022 a 0600 request is unaffected, and the later 0644 request must not change the
  // existing file's mode.
  const platform::ScopedUmask mask(022);
  const std::string path = folder / "agent.log";
  ASSERT_FALSE(platform::appendToFile(path, "one\n", 0600));
  ASSERT_FALSE(platform::appendToFile(path, "two\n", 0644));
  EXPECT_EQ(platform::readFile(path), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Still 0600, since the mode only applies when appendToFile creates the file.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const std::string link = folder / "link.log";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  // Appending through a symbolic link fails with ELOOP and the target gets no bytes.
  auto error = platform::appendToFile(link, "three\n", 0600);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ELOOP);
  EXPECT_EQ(platform::readFile(path), "one\ntwo\n");
}

}  // namespace
