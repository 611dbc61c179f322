// Runs the built programs as the product's scripts do, under a temporary root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pemmit-send/TelemetryProto.h"
#include "pemmit-send/tests/LoopbackCollector.h"
#include "pemmit-send/tests/TestFiles.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace pemmit {
namespace {

namespace fs = std::filesystem;
using platform::readFile;
using platform::testing::ScopedEnvironment;
using testing::writeFile;
using Outcome = platform::ProcessRunner::Result;

// Runs `program` with `arguments` in this process's environment and collects its
// standard error.
Outcome runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // Output::kSeparate keeps standard error apart, so errorOutput compares exactly.
  return platform::ProcessRunner().run(program, arguments, std::nullopt,
                                       platform::ProcessRunner::Output::kSeparate);
}

// Each test gets a fresh TemporaryRoot; the programs run under it and productPath() finds their
// files there.
class PemmitSendBinaryTest : public ::testing::Test {
 protected:
  // The runs inherit the root, and must reach the collector straight.
  static void SetUpTestSuite() { testing::clearProxyEnvironment(); }

  // Maps a path in the product's support folder under the root, e.g. "config/guid".
  std::string productPath(const std::string& path) const {
    return root_.resolve("/Library/Application Support/VyrTulnet/" + path);
  }
  // Points the runs of the loopback build that follow at `collector`.
  void useCollector(const testing::LoopbackCollector& collector) {
    // emplace on an engaged optional destroys the earlier ScopedEnvironment first; the variables
    // hold until the fixture ends and every program started meanwhile inherits them.
    collectorUrl_.emplace("PEMMIT_SEND_TEST_COLLECTOR_URL", collector.url());
    collectorCaFile_.emplace("PEMMIT_SEND_TEST_CA_FILE", collector.caFile());
  }

  const platform::testing::TemporaryRoot root_;
  std::optional<ScopedEnvironment> collectorUrl_;
  std::optional<ScopedEnvironment> collectorCaFile_;
};

// The installed build rejects the bad event with one message and exit status 1, creating nothing
// under the root even though --vpnname is given.
TEST_F(PemmitSendBinaryTest, TheInstalledProgramRejectsBadEventsWithoutTouchingAnything) {
  const Outcome outcome = runProgram(PEMMIT_SEND_BINARY, {"--event=bad", "--vpnname=X"});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.errorOutput, "Invalid event name '--event=bad'\n");
  EXPECT_TRUE(fs::is_empty(root_.path()));

  // It carries its information property list.
  const std::string binary = readFile(PEMMIT_SEND_BINARY).value_or("");
  // The search needs the key and value with their exact newline and tab.
  EXPECT_NE(binary.find("<key>CFBundleIdentifier</key>\n\t<string>com.trunex.osx.tulnet.pemmit-"
                        "send</string>"),
            std::string::npos);
}

// The guid and tag are written with trailing newlines, which the run trims.
TEST_F(PemmitSendBinaryTest, AnInstallEventReachesTheCollectorAndLeavesNoCache) {
  writeFile(productPath("config/guid"), "4f1e-guid\n");
  writeFile(productPath("config/cookie.tag"), "partner-9\n");
  const testing::LoopbackCollector collector;
  useCollector(collector);

  const Outcome outcome =
      runProgram(PEMMIT_SEND_LOOPBACK_BINARY, {"--vpnname=Vyr", "--event=install"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.errorOutput, "");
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
  // The platform version has exactly three dotted parts.
  EXPECT_EQ(std::count(record.product().platform_version().begin(),
                       record.product().platform_version().end(), '.'),
            2);
  ASSERT_EQ(record.event_size(), 1);
  EXPECT_EQ(record.event(0).type_size(), 3);
  EXPECT_EQ(record.event(0).params(0).key(), "ppiId");
  // The send time must lie past this fixed instant.
  EXPECT_GT(record.connection().send_time(), 1'700'000'000);
}

// An acknowledged 503 keeps the batch: the run still exits 0 and leaves a cache readable and
// writable by its owner alone. A later run without events sends it to the now-accepting collector
// and removes it.
TEST_F(PemmitSendBinaryTest, EventsWaitInTheCacheUntilTheCollectorTakesThem) {
  testing::LoopbackCollector collector;
  useCollector(collector);
  collector.setReply({503, {"X-QRX-Receiver-Ack: 1"}, "busy"});
  Outcome outcome = runProgram(PEMMIT_SEND_LOOPBACK_BINARY, {"--event=update"});
  EXPECT_EQ(outcome.exitStatus, 0);
  const std::string cache = productPath("config/pemmit.cache");
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_EQ(fs::status(cache).permissions(), fs::perms(0600));

  // Empty braces restore the defaults: status 200 with the acknowledgement header.
  collector.setReply({});
  outcome = runProgram(PEMMIT_SEND_LOOPBACK_BINARY, {});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_FALSE(fs::exists(cache));
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The resent body carries the same events, so its size matches.
  EXPECT_EQ(requests[1].body.size(), requests[0].body.size());
}

// Four runs start at once, each with 25 events named <run>.<index>; comparing multisets fails on
// any event lost or sent twice.
TEST_F(PemmitSendBinaryTest, RunsAtTheSameTimeLoseNoEventAndSendNoneTwice) {
  const testing::LoopbackCollector collector;
  useCollector(collector);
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
    // The jthreads join as the block ends, so every outcome is written before it is read; each
    // thread writes only its own slot.
    std::vector<std::jthread> runs;
    for (int run = 0; run < kRuns; ++run) {
      runs.emplace_back(
          [&, run] { outcomes[run] = runProgram(PEMMIT_SEND_LOOPBACK_BINARY, arguments[run]); });
    }
  }
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errorOutput, "");
  }

  std::multiset<std::vector<std::int32_t>> received;
  // Events may arrive over any number of requests; only the whole set is compared.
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
