/*
 * Checks how NTP reads the clock offset from the output of the time tool at /usr/bin/sntp. Each
 * test writes a shell script at that path under a temporary root. The script exits with 9 unless
 * its first argument is the pool host; otherwise it prints the given text and exits with the given
 * status. SetUp publishes a log target that records every line, and TearDown unpublishes it, so
 * the tests can compare exact log text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/Ntp.h"

using quillet::NTP;

namespace {

// Keeps every line from both log levels in arrival order.
class RecordingTarget final : public quillet::AgentLogTarget {
 public:
  void log(const std::string& text) override { lines.push_back(text); }
  void logInfo(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class NtpTest : public ::testing::Test {
 protected:
  void SetUp() override { quillet::publishAgentLogTarget(log_); }
  void TearDown() override { quillet::publishAgentLogTarget(nullptr); }

  // Installs a stand-in time tool under the root that prints `output` and exits.
  void installTool(const std::string& output, int status) {
    const std::string folder = root_.resolve("/usr/bin");
    std::filesystem::create_directories(folder);
    // The output is placed inside single quotes for printf. The `\\n` in the test strings reaches
    // the script as a backslash and n, and printf turns that into a newline.
    std::ofstream(folder + "/sntp") << "#!/bin/sh\n[ \"$1\" = pool.ntp.org ] || exit 9\nprintf '"
                                    << output << "'\nexit " << status << "\n";
    ::chmod((folder + "/sntp").c_str(), 0755);
  }

  platform::testing::TemporaryRoot root_;
  std::shared_ptr<RecordingTarget> log_ = std::make_shared<RecordingTarget>();
};

TEST_F(NtpTest, OffsetIsTheFourthFieldOfTheToolsLastLine) {
  // The last line splits on single blanks into "2024-01-05", "12:00:00.123456", "(+0100)" and
  // "+0.012345". The fourth field gives 0.012345 s, which dateWithNTP adds as 12345 µs.
  installTool("sntp 4.2.8\\n2024-01-05 12:00:00.123456 (+0100) +0.012345 +/- 0.001 pool 1.2.3.4\\n",
              0);
  EXPECT_DOUBLE_EQ(NTP::timeIntervalSinceNTP(), 0.012345);
  const platform::VirtualClock clock;
  EXPECT_EQ(NTP::dateWithNTP(clock), clock.wallNow() + std::chrono::microseconds(12345));
  EXPECT_TRUE(log_->lines.empty());
}

TEST_F(NtpTest, FailuresGiveNoCorrection) {
  // A nonzero status discards the output even though its fourth field, -1.5, parses as a number.
  installTool("a b c -1.5\\n", 2);
  EXPECT_EQ(NTP::timeIntervalSinceNTP(), 0);
  EXPECT_EQ(log_->lines, std::vector<std::string>{"/usr/bin/sntp returned 2"});

  // Once the script is removed, execution fails and adds a second log line, and the date is left
  // uncorrected.
  std::filesystem::remove(root_.resolve("/usr/bin/sntp"));
  const platform::VirtualClock clock;
  EXPECT_EQ(NTP::dateWithNTP(clock), clock.wallNow());
  ASSERT_EQ(log_->lines.size(), 2u);
  EXPECT_TRUE(log_->lines[1].starts_with("Failed to execute the /usr/bin/sntp ["))
      << log_->lines[1];
}

TEST_F(NtpTest, OutputWithoutAnOffsetGivesNoCorrection) {
  const struct {
    const char* output;
    double offset;
  } cases[] = {
      {"one two three", 0},
      {"a  b c", 0},    // the empty field counts: "c" is the fourth
      {"a b c  d", 0},  // two blanks: the fourth field is empty
      {"x y z not-a-number", 0},
      {"x y z nan", 0},
      {"  a b c d -0.25", 0},  // leading blanks make empty fields too
      {"earlier line 1 2\n\na b c -0.25  \n", -0.25},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(NTP::offsetFromOutput(testCase.output), testCase.offset) << testCase.output;
  }
}

}  // namespace
