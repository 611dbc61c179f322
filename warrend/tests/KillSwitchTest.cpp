/*
 * Exercises the kill switch inside a temporary root: its settings file, the shell script it runs
 * with one argument per action, and its cached answer to whether it is active, which the tests
 * show being refreshed after the packet-filter config is touched. SetUp writes a script at the
 * kill switch's script path that appends its arguments to a runs file, so each test checks both
 * the result and exactly which runs happened. SetUp creates the directories and gives the
 * packet-filter config a known time before it creates the kill switch. The last test drives
 * activation from a connection on the loop's thread to show that a hung script holds up the loop
 * until the virtual clock passes its time limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "hlmsg.pb.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/KillSwitch.h"
#include "warrend/PeerTrust.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

class KillSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path resolves under the temporary root, as the first test checks, and the config,
    // script and /etc directories must exist before any file is written into them.
    std::filesystem::create_directories(
        std::filesystem::path(KillSwitch::configPath()).parent_path());
    std::filesystem::create_directories(
        std::filesystem::path(KillSwitch::scriptPath()).parent_path());
    std::filesystem::create_directories(root_.resolve("/etc"));
    // Records each run's argument; exits with the status kept in "status-<argument>",
    // or hangs when "hang-<argument>" exists.
    std::ofstream(KillSwitch::scriptPath())
        << "#!/bin/sh\n"
        << "echo \"$*\" >> '" << root_.resolve("/runs") << "'\n"
        << "if [ -f '" << root_.path() << "/hang-'\"$1\" ]; then exec sleep 600; fi\n"
        << "if [ -f '" << root_.path() << "/status-'\"$1\" ]; then exit \"$(cat '" << root_.path()
        << "/status-'\"$1\")\"; fi\n";
    ::chmod(KillSwitch::scriptPath().c_str(), 0755);
    // The packet-filter config exists with a fixed time before the kill switch is made, so a later
    // touch with another nanosecond value is a change it can see.
    touchPacketFilterConfig(1000);
    // Created last, so that the script, the directories and the packet-filter config are already
    // in place.
    killSwitch_ = KillSwitch::create(loop_, clock_);
  }

  // Truncates and rewrites the whole file, so an empty text leaves an empty file, which is not the
  // same as a missing one.
  void writeConfig(const std::string& text) { std::ofstream(KillSwitch::configPath()) << text; }
  std::optional<std::string> config() { return platform::readFile(KillSwitch::configPath()); }
  // Empty until the script's first run creates the runs file.
  std::string runs() { return platform::readFile(root_.resolve("/runs")).value_or(""); }
  // The script exits with the status stored in the file named after its first argument; without
  // that file its last if succeeds, so it exits 0.
  void exitWith(const std::string& argument, int status) {
    std::ofstream(root_.resolve("/status-" + argument)) << status;
  }
  // Appends a line so the file exists and grows, then sets only the modification time to a fixed
  // second plus the given nanoseconds; UTIME_OMIT leaves the access time as it was.
  void touchPacketFilterConfig(long nanoseconds) {
    std::ofstream(KillSwitch::packetFilterConfigPath(), std::ios::app) << "#\n";
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, nanoseconds}};
    ::utimensat(AT_FDCWD, KillSwitch::packetFilterConfigPath().c_str(), times, 0);
  }

  platform::testing::TemporaryRoot root_;
  // Shared with the kill switch and the connections, so the script's time limit passes only when a
  // test advances this clock.
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  ConnectionLoop loop_;
  std::shared_ptr<KillSwitch> killSwitch_;
};

// The loop holds a reference to the kill switch once it is resumed, so resetting the fixture's
// pointer keeps it alive, and a pass over the loop leaves it registered.
TEST_F(KillSwitchTest, PathsLiveUnderTheRootAndTheProcessSharesOneKillSwitch) {
  EXPECT_EQ(KillSwitch::configPath(),
            root_.resolve("/Library/Application Support/VyrTulnet/config/killswitch.conf"));
  EXPECT_EQ(KillSwitch::scriptPath(),
            root_.resolve("/Library/Application Support/VyrTulnet/hub/modules/040_killswitch.sh"));
  EXPECT_EQ(KillSwitch::packetFilterConfigPath(), root_.resolve("/etc/pf.conf"));
  EXPECT_EQ(KillSwitch::sharedInstance(), killSwitch_);

  killSwitch_->resume();
  killSwitch_.reset();
  ASSERT_TRUE(KillSwitch::sharedInstance()) << "the loop keeps it";
  testing::pass(loop_);
  EXPECT_EQ(loop_.allConnections().size(), 1u) << "it never asks to close";
}

TEST_F(KillSwitchTest, SettingsReadFromTheFileWithTheirDefaults) {
  const struct {
    std::optional<std::string> text;
    bool enabled;
    bool allowed;
  } cases[] = {
      {std::nullopt, false, true},
      {"", false, true},
      {"ENABLED=1\n", true, true},
      {"ENABLED=0\nALLOW_ACCESS_TO_LOCAL_NETWORKS=0\n", false, false},
      {"ALLOW_ACCESS_TO_LOCAL_NETWORKS=1\nENABLED=1", true, true},
  };
  // Each case starts from a missing file, so nothing carries over between cases. The defaults are
  // disabled and local networks allowed, and a last line without a newline is still read.
  for (const auto& c : cases) {
    std::filesystem::remove(KillSwitch::configPath());
    if (c.text) writeConfig(*c.text);
    EXPECT_EQ(killSwitch_->enabled(), c.enabled) << c.text.value_or("(missing)");
    EXPECT_EQ(killSwitch_->allowAccessToLocalNetworks(), c.allowed) << c.text.value_or("(missing)");
  }
}

// A setter removes any line for its own key and appends the new one at the end, so ENABLED=1 ends
// up after the other setting's line.
TEST_F(KillSwitchTest, SettersReplaceTheOppositeLineAndAppendTheirOwn) {
  writeConfig("ENABLED=0\nALLOW_ACCESS_TO_LOCAL_NETWORKS=0\n");
  killSwitch_->setEnabled(true);
  EXPECT_EQ(config(), "ALLOW_ACCESS_TO_LOCAL_NETWORKS=0\nENABLED=1\n");
  struct stat before {};
  ASSERT_EQ(::stat(KillSwitch::configPath().c_str(), &before), 0);
  // The file must stay readable by the script that also reads it, hence mode 0644.
  EXPECT_EQ(before.st_mode & 0777, 0644u) << "the script reads it";

  killSwitch_->setEnabled(true);
  struct stat after {};
  ASSERT_EQ(::stat(KillSwitch::configPath().c_str(), &after), 0);
  // The same inode shows the file was not replaced when the setting did not change.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged setting is not rewritten";

  std::filesystem::remove(KillSwitch::configPath());
  // Starting from a missing file, a setter writes only its own line, and the other setting keeps
  // its default.
  killSwitch_->setAllowAccessToLocalNetworks(false);
  EXPECT_EQ(config(), "ALLOW_ACCESS_TO_LOCAL_NETWORKS=0\n");
  EXPECT_FALSE(killSwitch_->enabled());
  killSwitch_->setAllowAccessToLocalNetworks(true);
  EXPECT_EQ(config(), "ALLOW_ACCESS_TO_LOCAL_NETWORKS=1\n");
  EXPECT_EQ(runs(), "") << "settings never run the script";
}

// With the config directory removed the write fails with ENOENT. The error is logged with the
// path, and enabled() still reads false, so the setting was not kept in memory either.
TEST_F(KillSwitchTest, FailedSettingWriteIsLoggedAndKeepsNothing) {
  std::filesystem::remove_all(std::filesystem::path(KillSwitch::configPath()).parent_path());
  platform::LogCapture log;
  killSwitch_->setEnabled(true);
  EXPECT_TRUE(log.contains("Failed to write kill-switch config file " + KillSwitch::configPath() +
                           " [No such file or directory]"));
  EXPECT_FALSE(killSwitch_->enabled());
}

// The first active() runs the script with "active" and treats exit 0 as active; a second call with
// the packet-filter config unchanged runs nothing. After the config is touched, one more run
// answers, and its status 1 means inactive.
TEST_F(KillSwitchTest, ActiveAsksTheScriptOnlyAfterThePacketFilterConfigChanged) {
  EXPECT_TRUE(killSwitch_->active());
  EXPECT_TRUE(killSwitch_->active());
  EXPECT_EQ(runs(), "active\n");

  exitWith("active", 1);
  touchPacketFilterConfig(2000);
  EXPECT_FALSE(killSwitch_->active());
  EXPECT_FALSE(killSwitch_->active());
  EXPECT_EQ(runs(), "active\nactive\n");

  // A missing packet-filter config does not count as a change, so the last answer is reused.
  std::filesystem::remove(KillSwitch::packetFilterConfigPath());
  EXPECT_FALSE(killSwitch_->active()) << "no file: the cached answer";
  EXPECT_EQ(runs(), "active\nactive\n");
}

// Trace of runs: "active" from the first question, nothing for the request refused while disabled,
// then "activate" and "deactivate". Exit 0 on activate sets the state to true with no further
// "active" run.
TEST_F(KillSwitchTest, ActivationNeedsTheKillSwitchOnAndASuccessfulRun) {
  exitWith("active", 1);
  EXPECT_FALSE(killSwitch_->active());

  platform::LogCapture log;
  killSwitch_->setActive(true);
  EXPECT_TRUE(
      log.contains("Kill switch cannot be activated when it is disabled, skipping request"));
  EXPECT_FALSE(killSwitch_->active());
  EXPECT_EQ(runs(), "active\n");

  killSwitch_->setEnabled(true);
  killSwitch_->setActive(true);
  EXPECT_TRUE(killSwitch_->active()) << "the successful run's state, without asking";
  killSwitch_->setEnabled(false);
  killSwitch_->setActive(false);
  EXPECT_FALSE(killSwitch_->active()) << "deactivating is allowed while off";
  EXPECT_EQ(runs(), "active\nactivate\ndeactivate\n");
}

// Deactivate exits 3, so the state is left as it was but no longer relied on, and the next
// active() runs the script.
TEST_F(KillSwitchTest, FailedRunLeavesTheStateAndSendsTheNextQuestionToTheScript) {
  killSwitch_->setEnabled(true);
  EXPECT_TRUE(killSwitch_->active());
  exitWith("deactivate", 3);
  killSwitch_->setActive(false);
  EXPECT_EQ(runs(), "active\ndeactivate\n");
  // "/etc/pf.conf" did not change, yet the script is asked rather than trusted stale.
  exitWith("active", 1);
  EXPECT_FALSE(killSwitch_->active());
  EXPECT_EQ(runs(), "active\ndeactivate\nactive\n");
}

// A script that cannot be executed is logged with its argument and the errno text, and
// runScriptWithArguments reports it as -1.
TEST_F(KillSwitchTest, MissingScriptCountsAsAFailedRunAndIsLogged) {
  killSwitch_->setEnabled(true);
  std::filesystem::remove(KillSwitch::scriptPath());
  platform::LogCapture log;
  killSwitch_->setActive(true);
  EXPECT_TRUE(log.contains("Failed to execute " + KillSwitch::scriptPath() +
                           " (activate) [No such file or directory]"));
  EXPECT_FALSE(killSwitch_->active());
  EXPECT_EQ(killSwitch_->runScriptWithArguments({"anchor"}), -1);
}

// Each of these methods runs the script with one argument. runScriptWithArguments returns the exit
// status, 5 here, and several arguments reach the script joined by spaces through $*.
TEST_F(KillSwitchTest, AnchorAndRemoteServicesRunTheScriptWithTheirArgument) {
  exitWith("anchor", 5);
  killSwitch_->updateAnchor();
  killSwitch_->updateRemoteServices();
  EXPECT_EQ(killSwitch_->runScriptWithArguments({"anchor", "extra"}), 5);
  EXPECT_EQ(runs(), "anchor\nupdateRemoteServices\nanchor extra\n");
}

// Asks for activation, as the request handler does, on the loop's thread whenever its
// peer sends a byte.
class ActivatingClient final : public Connection {
 public:
  ActivatingClient(ConnectionLoop& loop, int fd, std::shared_ptr<KillSwitch> killSwitch)
      : Connection(loop, fd), killSwitch_(std::move(killSwitch)) {}
  void read() override {
    char byte;
    // Reads at most one byte without blocking. It stores setActive's result as 1 or 0 in the
    // atomic so the test thread can read it; -1 means no request has been handled yet.
    if (::recv(fd(), &byte, 1, MSG_DONTWAIT) == 1) activated = killSwitch_->setActive(true) ? 1 : 0;
  }
  void write() override {}

  std::atomic<int> activated{-1};

 private:
  const std::shared_ptr<KillSwitch> killSwitch_;
};

// The script hangs in sleep, so setActive blocks the loop's thread. A ping sent meanwhile gets no
// reply until the clock passes the time limit and the script is killed; the loop then answers it.
TEST_F(KillSwitchTest, HungScriptIsKilledAtItsTimeLimitAndTheWaitingPingIsAnswered) {
  killSwitch_->setEnabled(true);
  std::ofstream(root_.resolve("/hang-activate"));
  auto [handlerEnd, handlerPeer] = testing::socketPair();
  auto handler = std::make_shared<ActivatingClient>(loop_, handlerEnd.release(), killSwitch_);
  handler->resume();
  auto [pingEnd, pingPeer] = testing::socketPair();
  // Ping is open to every peer, trusted or not.
  GpbIntConnection::create(loop_, pingEnd.release(), clock_,
                           PeerTrust(::geteuid(), std::nullopt, root_.resolve("/no-agent")))
      ->resume();
  platform::LogCapture log;
  // Here the loop runs on its own thread, since the test goes on to write to it and wait on it.
  loop_.run();

  testing::writeAll(handlerPeer.get(), "a");
  // A single pending entry on the virtual clock shows that the script's deadline is armed.
  EXPECT_TRUE(platform::testing::waitUntil([&] { return clock_->pendingCount() == 1; }))
      << "the script runs under its time limit";
  EXPECT_TRUE(platform::testing::waitUntil([&] { return runs() == "activate\n"; }));
  HlmMsg ping;
  ping.set_type(HLM_MSG_REQUEST);
  ping.set_opcode(HLM_REQ_PING);
  ping.set_client_data(7);
  testing::writeAll(pingPeer.get(), testing::frame(ping.SerializeAsString()));
  // Nothing has arrived yet because the loop's thread is still inside setActive.
  EXPECT_EQ(testing::readAvailable(pingPeer.get()), "") << "the loop waits for the script";

  clock_->advance(KillSwitch::kScriptTimeLimit);
  const auto payload = testing::receivePayload(pingPeer.get());
  ASSERT_TRUE(payload);
  HlmMsg reply;
  ASSERT_TRUE(reply.ParseFromString(*payload));
  EXPECT_EQ(reply.type(), HLM_MSG_RESPONSE);
  EXPECT_EQ(reply.opcode(), HLM_REQ_PING);
  EXPECT_EQ(reply.client_data(), 7u);
  EXPECT_FALSE(reply.has_error());

  // The killed run is reported as a failure, with the log naming the argument and the time limit.
  EXPECT_EQ(handler->activated, 0) << "a killed run counts as failed";
  EXPECT_TRUE(log.contains("Failed to execute " + KillSwitch::scriptPath() +
                           " (activate) [killed after 60 s]"));
  // Stops the loop's thread before the fixture's members are torn down.
  loop_.interrupt();
}

}  // namespace
}  // namespace warrend
