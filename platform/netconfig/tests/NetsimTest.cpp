/*
 * Runs the vyr-netsim tool as a child process and checks what it leaves behind by reading the
 * stored state with NetworkState::load(). Each test holds a TemporaryRoot for its whole body, so
 * the tool and the test read and write the same fresh state. The tests cover three things: joining
 * with a given or default security mode, how the show command prints stored names, and how bad
 * command lines are refused with exit status 2 and the usage text while the stored state stays as
 * it was.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using namespace std::chrono_literals;

// Runs the tool with a 30-second limit. Output and error output come back separately, so a failed
// assertion can print just the error text.
ProcessRunner::Result netsim(const std::vector<std::string>& arguments) {
  return ProcessRunner().run(VYR_NETSIM, arguments, 30s, ProcessRunner::Output::kSeparate);
}

TEST(NetsimTest, JoinsWithTheSecurityModeGivenOrWpa2Personal) {
  const platform::testing::TemporaryRoot root;
  struct Case {
    std::vector<std::string> arguments;
    std::int64_t security;
  };
  // The first two cases give both ends of the 0-10 range. The third gives no mode, and the tool's
  // default of 4 is expected.
  for (const Case& join : {Case{{"join", "Cafe", "0"}, 0}, Case{{"join", "Office", "10"}, 10},
                           Case{{"join", "Home"}, 4}}) {
    SCOPED_TRACE(join.arguments[1]);
    const auto result = netsim(join.arguments);
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    const auto state = NetworkState::load();
    ASSERT_TRUE(state);
    // The root lives across the loop, so each join switches the one Wi-Fi interface rather than
    // adding another, and the count stays 1.
    ASSERT_EQ(state->wifiInterfaces.size(), 1u);
    EXPECT_EQ(state->wifiInterfaces[0].ssid, join.arguments[1]);
    EXPECT_EQ(state->wifiInterfaces[0].security, join.security);
  }
}

// Any user may join a network of any name, and another user (or root) may show the state:
// what a terminal would act on is shown escaped, an ordinary name as it is.
TEST(NetsimTest, ShowsTheStoredNamesEscaped) {
  const platform::testing::TemporaryRoot root;
  struct Case {
    std::string ssid;
    std::string shown;
  };
  // The first name is UTF-8 with a space and is expected back quoted but otherwise unchanged. The
  // second carries ESC, BEL and newline bytes, which must appear only as backslash escapes.
  for (const Case& c : {Case{"Caf\xc3\xa9 Home", "\"Caf\xc3\xa9 Home\""},
                        Case{"x\x1b]0;owned\x07\x1b[2J\nroot: forged",
                             R"("x\x1b]0;owned\x07\x1b[2J\nroot: forged")"}}) {
    SCOPED_TRACE(c.shown);
    ASSERT_TRUE(netsim({"join", c.ssid}).succeeded());
    const auto result = netsim({"show"});
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x07'), std::string::npos) << result.output;
    // The only raw newline allowed is the one printf adds at the end, so the first newline must be
    // the last character.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
  }
}

TEST(NetsimTest, RefusesAMistakeWithItsUsageAndLeavesTheMachineAsItWas) {
  const platform::testing::TemporaryRoot root;
  ASSERT_TRUE(netsim({"join", "Home", "4"}).succeeded());
  const auto before = NetworkState::load();
  ASSERT_TRUE(before);

  // The bad command lines are: no command, join without a name, and modes that are too high,
  // negative, followed by junk, empty, or too big for strtoll. They also include an extra
  // argument, leave with an argument, and an unknown command.
  const std::vector<std::vector<std::string>> mistakes = {
      {},
      {"join"},
      {"join", "Cafe", "11"},
      {"join", "Cafe", "-3"},
      {"join", "Cafe", "4x"},
      {"join", "Cafe", ""},
      {"join", "Cafe", "99999999999999999999"},
      {"join", "Cafe", "4", "extra"},
      {"leave", "now"},
      {"wander"},
  };
  for (const auto& arguments : mistakes) {
    std::string line;
    // Quoting each argument keeps an empty one visible in the trace. For example, {"join", "Cafe",
    // ""} traces as " 'join' 'Cafe' ''".
    for (const auto& argument : arguments) line += " '" + argument + "'";
    SCOPED_TRACE(line);
    const auto result = netsim(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(
        result.errorOutput.starts_with("usage: vyr-netsim join <ssid> [security-mode 0-10]"))
        << result.errorOutput;
    // Comparing with the state loaded before shows that a refused command stores nothing.
    EXPECT_EQ(NetworkState::load(), before);
  }
}

}  // namespace
}  // namespace platform::netconfig
