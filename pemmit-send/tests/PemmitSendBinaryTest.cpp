// Runs the built programs as the product's scripts do, under a temporary root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LoopbackCollector.h"
#include "TelemetryProto.h"
#include "TestFiles.h"
#include "runtime/ReadFile.h"
#include "runtime/testing/TemporaryDirectory.h"

extern char** environ;

namespace pemmit {
namespace {

namespace fs = std::filesystem;
using platform::readFile;
using testing::writeFile;

struct Outcome {
  int exitStatus = -1;
  std::string errors;
};

bool isDroppedVariable(std::string_view entry) {
  for (std::string_view name :
       {"VYRTULNET_ROOT=", "PEMMIT_SEND_TEST_",
        "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// Runs `program` with `arguments` and this process's environment less the root and
// proxy settings, plus `extra`; collects its standard error.
Outcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!isDroppedVariable(*entry)) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errorPipe[1]);

  Outcome outcome;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0) {
    outcome.errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(errorPipe[0]);
  if (spawned != 0) return outcome;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  return outcome;
}

class PemmitSendBinaryTest : public ::testing::Test {
 protected:
  std::string productPath(const std::string& path) const {
    return root_ / ("Library/Application Support/VyrTulnet/" + path);
  }
  std::vector<std::string> environment(const testing::LoopbackCollector& collector) const {
    return {"VYRTULNET_ROOT=" + root_.path(), "PEMMIT_SEND_TEST_COLLECTOR_URL=" + collector.url(),
            "PEMMIT_SEND_TEST_CA_FILE=" + collector.caFile()};
  }

  const platform::testing::TemporaryDirectory root_;
};

TEST_F(PemmitSendBinaryTest, TheInstalledProgramRejectsBadEventsWithoutTouchingAnything) {
  const Outcome outcome = runProgram(PEMMIT_SEND_BINARY, {"--event=bad", "--vpnname=X"},
                                     {"VYRTULNET_ROOT=" + root_.path()});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.errors, "Invalid event name '--event=bad'\n");
  EXPECT_TRUE(fs::is_empty(root_.path()));

  // It carries its information property list.
  const std::string binary = readFile(PEMMIT_SEND_BINARY).value_or("");
  EXPECT_NE(binary.find("<key>CFBundleIdentifier</key>\n\t<string>com.trunex.osx.tulnet.pemmit-"
                        "send</string>"),
            std::string::npos);
}

TEST_F(PemmitSendBinaryTest, AnInstallEventReachesTheCollectorAndLeavesNoCache) {
  writeFile(productPath("config/guid"), "4f1e-guid\n");
  writeFile(productPath("config/cookie.tag"), "partner-9\n");
  const testing::LoopbackCollector collector;

  const Outcome outcome = runProgram(PEMMIT_SEND_LOOPBACK_BINARY,
                                     {"--vpnname=Vyr", "--event=install"}, environment(collector));
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_FALSE(fs::exists(productPath("config/pemmit.cache")));

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  proto::Envelope envelope;
  ASSERT_TRUE(envelope.ParseFromString(requests[0].body));
  ASSERT_EQ(envelope.record_size(), 1);
  const proto::Record& record = envelope.record(0);
  EXPECT_EQ(record.identity().guid(), "4f1e-guid");
  EXPECT_EQ(record.identity().vpn_name(), "Vyr");
  EXPECT_FALSE(record.identity().has_hwid());
  EXPECT_EQ(record.product().partner_id(), "partner-9");
  EXPECT_EQ(record.product().variant(), 1);
  EXPECT_EQ(std::count(record.product().platform_version().begin(),
                       record.product().platform_version().end(), '.'),
            2);
  ASSERT_EQ(record.event_size(), 1);
  EXPECT_EQ(record.event(0).type_size(), 3);
  EXPECT_EQ(record.event(0).params(0).key(), "ppiId");
  EXPECT_GT(record.connection().send_time(), 1'700'000'000);
}

TEST_F(PemmitSendBinaryTest, EventsWaitInTheCacheUntilTheCollectorTakesThem) {
  testing::LoopbackCollector collector;
  collector.setReply({503, {"X-QRX-Receiver-Ack: 1"}, "busy"});
  Outcome outcome =
      runProgram(PEMMIT_SEND_LOOPBACK_BINARY, {"--event=update"}, environment(collector));
  EXPECT_EQ(outcome.exitStatus, 0);
  const std::string cache = productPath("config/pemmit.cache");
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_EQ(fs::status(cache).permissions(), fs::perms(0600));

  collector.setReply({});
  outcome = runProgram(PEMMIT_SEND_LOOPBACK_BINARY, {}, environment(collector));
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_FALSE(fs::exists(cache));
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.size(), requests[0].body.size());
}

TEST_F(PemmitSendBinaryTest, RunsAtTheSameTimeLoseNoEventAndSendNoneTwice) {
  const testing::LoopbackCollector collector;
  constexpr int kRuns = 4;
  constexpr int kEventsPerRun = 25;
  // Each event names its run and its place in it: <run>.<index>.
  std::multiset<std::vector<std::int32_t>> expected;
  std::vector<std::vector<std::string>> arguments(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    for (int index = 0; index < kEventsPerRun; ++index) {
      arguments[run].push_back("--event=" + std::to_string(run) + "." + std::to_string(index));
      expected.insert({run, index});
    }
  }

  std::vector<Outcome> outcomes(kRuns);
  {
    std::vector<std::jthread> runs;
    for (int run = 0; run < kRuns; ++run) {
      runs.emplace_back([&, run] {
        outcomes[run] =
            runProgram(PEMMIT_SEND_LOOPBACK_BINARY, arguments[run], environment(collector));
      });
    }
  }
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errors, "");
  }

  std::multiset<std::vector<std::int32_t>> received;
  for (const auto& request : collector.requests()) {
    proto::Envelope envelope;
    ASSERT_TRUE(envelope.ParseFromString(request.body));
    for (const proto::Record& record : envelope.record()) {
      for (const proto::Event& event : record.event()) {
        received.emplace(event.type().begin(), event.type().end());
      }
    }
  }
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(fs::exists(productPath("config/pemmit.cache")));
}

}  // namespace
}  // namespace pemmit
