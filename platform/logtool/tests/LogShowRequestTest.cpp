/*
 * Tests the log tool at two levels: LogShowRequest's parsing and the journal arguments it builds,
 * and the built tool run as a process at LOG_TOOL_PATH through ProcessRunner, judged by its exit
 * status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/logtool/LogShowRequest.h"
#include "platform/runtime/ProcessRunner.h"

namespace platform::logtool {
namespace {

using Arguments = std::vector<std::string>;

// A predicate with quotes, spaces and parentheses, passed as one argument and expected back
// unchanged.
constexpr const char* kPredicate =
    "subsystem == \"com.apple.networkextension\" or process == \"racoon\"or (process like "
    "\"korvel.osx\" and !(subsystem like \"com.apple*\"))";

TEST(LogShowRequestTest, TakesTheExportsArgumentsAndAsksTheJournalForTheProductsLines) {
  const auto request = LogShowRequest::parse(
      {"show", "--predicate", kPredicate, "--style", "syslog", "--debug", "--last", "12m"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->minutes(), 12);
  EXPECT_EQ(request->predicate(), kPredicate);
  EXPECT_THAT(request->journalArguments(),
              ::testing::ElementsAre(
                  "--no-pager", "--quiet", "--output=short", "--since=-12min",
                  "--identifier=warrend", "--identifier=quillet", "--identifier=ledgra",
                  "--identifier=qmx2keychain", "--identifier=pemmit-send", "--identifier=bellwick",
                  "--identifier=dismantra", "--identifier=com.trunex.osx.tulnet.Upwarden"));
}

TEST(LogShowRequestTest, RefusesWhatItDoesNotUnderstand) {
  // In order: no arguments, a verb other than show, no --last, a count without "m", zero, a
  // negative count, no digits, stray characters, a count beyond int, an unknown option, and
  // --predicate or --last with no value after them.
  const std::vector<Arguments> refused = {
      {},
      {"stream", "--last", "2m"},
      {"show"},
      {"show", "--last", "12"},
      {"show", "--last", "0m"},
      {"show", "--last", "-3m"},
      {"show", "--last", "m"},
      {"show", "--last", "1x2m"},
      {"show", "--last", "99999999999m"},
      {"show", "--last", "2m", "--source"},
      {"show", "--last", "2m", "--predicate"},
      {"show", "--last"},
  };
  for (const Arguments& arguments : refused) {
    EXPECT_FALSE(LogShowRequest::parse(arguments)) << ::testing::PrintToString(arguments);
  }
}

TEST(LogShowToolTest, ExitsWithAUsageErrorOnlyForArgumentsItCannotTake) {
  const ProcessRunner runner;
  // No timeout is given: a refused request ends at parsing, before any journal is read.
  const auto refused = runner.run(LOG_TOOL_PATH, {"show", "--last", "12"}, std::nullopt);
  EXPECT_EQ(refused.exitStatus, 64);
  EXPECT_TRUE(refused.output.empty());

  // With or without a journal on this machine, a good request succeeds.
  const auto shown = runner.run(
      LOG_TOOL_PATH,
      {"show", "--predicate", kPredicate, "--style", "syslog", "--debug", "--last", "2m"},
      std::chrono::seconds(60));
  // Success is expected even where the machine has no journal, since the tool then exits 0 with no
  // output.
  EXPECT_TRUE(shown.succeeded()) << shown.exitStatus;
}

}  // namespace
}  // namespace platform::logtool
