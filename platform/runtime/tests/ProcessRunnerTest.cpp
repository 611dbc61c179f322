#include "runtime/ProcessRunner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "runtime/VirtualClock.h"
#include "runtime/testing/TemporaryDirectory.h"

using namespace std::chrono_literals;

namespace {

class ProcessRunnerTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  platform::testing::TemporaryDirectory dir_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::ProcessRunner runner_{clock_};
};

TEST_F(ProcessRunnerTest, CapturesStandardOutputAndTheExitStatus) {
  const std::string tool = script(
      "tool", "printf '%s|' \"$@\"; echo 'to stderr' >&2; read line; echo \"[$line]\"; exit 3");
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
  while (::access(started.c_str(), F_OK) != 0) std::this_thread::yield();
  clock_->advance(10s);
  const auto result = pending.get();
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
  EXPECT_EQ(result.output, "started\n");
}

}  // namespace
