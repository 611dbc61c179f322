/*
 * Tests ProcessRunner::run, which starts a program by absolute path with an argument list and
 * captures its output as asked. It reports the exit status, timeouts and start errors. Time limits
 * run on a VirtualClock, so a test fires a limit by advancing the clock rather than waiting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;

namespace {

class ProcessRunnerTest : public ::testing::Test {
 protected:
  // Writes an executable shell script into the temporary directory and returns its path.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  platform::testing::TemporaryDirectory dir_;
  // Shared with runner_, which arms its time limits on this clock; it is declared first so it
  // exists when runner_ is built.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::ProcessRunner runner_{clock_};
};

TEST_F(ProcessRunnerTest, CapturesStandardOutputAndTheExitStatus) {
  const std::string tool = script(
      "tool", "printf '%s|' \"$@\"; echo 'to stderr' >&2; read line; echo \"[$line]\"; exit 3");
  // Arguments reach the script unchanged, so "$HOME;" is not expanded. Standard input gives read
  // nothing, hence [], and standard error stays out of output by default. The finished run leaves
  // no timer pending.
  const auto result = runner_.run(tool, {"one", "two words", "$HOME;"}, 30s);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.output, "one|two words|$HOME;|[]\n");
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(ProcessRunnerTest, MissingProgramIsAnError) {
  const auto result = runner_.run(dir_ / "missing", {}, 30s);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, ENOENT);
}

TEST_F(ProcessRunnerTest, TimeLimitOnTheClockKillsTheProgramAndWhatItStarted) {
  // The shell's child keeps standard output open: only killing the group ends the read.
  const std::string started = dir_ / "started";
  const std::string tool =
      script("hang", "echo started; : > '" + started + "'; sleep 600; echo never");
  auto pending = std::async(std::launch::async, [&] { return runner_.run(tool, {}, 10s); });
  // The limit is set once the program runs, which may be after it made its file.
  while (::access(started.c_str(), F_OK) != 0 || clock_->pendingCount() == 0) {
    std::this_thread::yield();
  }
  clock_->advance(10s);
  const auto result = pending.get();
  EXPECT_TRUE(result.timedOut);
  // Killed by the signal, the status reads 128 + SIGKILL, which is 137.
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
  EXPECT_EQ(result.output, "started\n");
}

TEST_F(ProcessRunnerTest, SeparateCaptureReadsBothStreamsAtOnce) {
  // Far more than a pipe holds goes to standard error while standard output stays open:
  // reading one stream to its end before the other would hang here.
  const std::string tool = script(
      "loud", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o");
  const auto result =
      runner_.run(tool, {}, std::nullopt, platform::ProcessRunner::Output::kSeparate);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errorOutput, std::string(300000, 'e'));
  EXPECT_EQ(result.output, std::string(200000, 'o'));
}

TEST_F(ProcessRunnerTest, CombinedCaptureKeepsTheWritingOrderAndDiscardKeepsNothing) {
  using Output = platform::ProcessRunner::Output;
  const std::string tool = script("both", "echo one; echo two >&2; echo three; exit 4");
  // kCombined keeps both streams interleaved in writing order; kDiscard keeps neither but still
  // reports the status, and exit 4 counts as not succeeded.
  const auto combined = runner_.run(tool, {}, std::nullopt, Output::kCombined);
  EXPECT_EQ(combined.output, "one\ntwo\nthree\n");
  EXPECT_EQ(combined.exitStatus, 4);
  const auto discarded = runner_.run(tool, {}, std::nullopt, Output::kDiscard);
  EXPECT_EQ(discarded.output, "");
  EXPECT_EQ(discarded.errorOutput, "");
  EXPECT_EQ(discarded.exitStatus, 4);
  EXPECT_FALSE(discarded.succeeded());
}

TEST_F(ProcessRunnerTest, ProgramInheritsNoOtherDescriptorAndNeedsAnAbsolutePath) {
  // Left open without close-on-exec, as an accepted client socket might be.
  const int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD gives the lowest free descriptor at or above 57 and does not set close-on-exec on it.
  const int leaked = ::fcntl(opened, F_DUPFD, 57);
  ::close(opened);
  const std::string tool = script(
      "fds", "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo open || echo closed");
  const auto result = runner_.run(tool, {}, std::nullopt);
  ::close(leaked);
  EXPECT_EQ(result.output, "closed\n");

  // A bare name is refused with EINVAL rather than searched for.
  const auto relative = runner_.run("sh", {"-c", "exit 0"}, std::nullopt);
  ASSERT_TRUE(relative.error);
  EXPECT_EQ(relative.error->code, EINVAL);
}

}  // namespace
