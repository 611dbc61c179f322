/*
 * Checks EventArgument::choose against a table of argument lists, covering the default, the rule
 * that the last well-formed argument wins, and each way an argument can be malformed.
 */
#include <gtest/gtest.h>

#include "dismantra/EventArgument.h"

namespace dismantra {
namespace {

TEST(EventArgumentTest, ChoosesTheLastWellFormedEventElseTheDefault) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // The bounds are exact: five numbers or ten digits fail, while nine digits in the first of four
  // numbers pass.
  const Case cases[] = {
      {{}, "--event=13.0.5.2"},
      {{"--event=1.2", "--event=7.0.1.9"}, "--event=7.0.1.9"},
      {{"--event=42", "-psn_0_1", "--verbose"}, "--event=42"},
      // A malformed argument is never handed on; an earlier good one still counts.
      {{"--event=3.4", "--event=1;reboot"}, "--event=3.4"},
      {{"x--event=1.2"}, "--event=13.0.5.2"},
      {{"--event="}, "--event=13.0.5.2"},
      {{"--event=1..2"}, "--event=13.0.5.2"},
      {{"--event=1.2."}, "--event=13.0.5.2"},
      {{"--event=-1"}, "--event=13.0.5.2"},
      {{"--event=1.2.3.4.5"}, "--event=13.0.5.2"},
      {{"--event=1 2"}, "--event=13.0.5.2"},
      {{"--event=1234567890"}, "--event=13.0.5.2"},
      {{"--event=123456789.0.0.1"}, "--event=123456789.0.0.1"},
  };
  for (const auto& c : cases) {
    // Prints the whole argument list, so a failing case can be identified.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(EventArgument::choose(c.arguments), c.expected);
  }
}

}  // namespace
}  // namespace dismantra
