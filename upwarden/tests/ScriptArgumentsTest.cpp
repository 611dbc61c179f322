/*
 * Checks scriptArguments on two kinds of input. Lines with shell syntax, quotes, backslashes and
 * non-ASCII bytes come through as plain words, split only at spaces and tabs. Lines with any other
 * control character yield nothing.
 */
#include <gtest/gtest.h>

#include "upwarden/ScriptArguments.h"

namespace upwarden {
namespace {

using Words = std::vector<std::string>;

TEST(ScriptArgumentsTest, WordsAreSplitAtSpacesAndTabsAndNothingElseIsInterpreted) {
  const struct {
    std::string line;
    Words words;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"", {}},
      {" \t ", {}},
      {"update --channel=beta", {"update", "--channel=beta"}},
      {"a; rm -rf /", {"a;", "rm", "-rf", "/"}},
      {"$(id) `id` ${HOME} *", {"$(id)", "`id`", "${HOME}", "*"}},
      {"\"quoted words\" 'x y'", {"\"quoted", "words\"", "'x", "y'"}},
      {"a|b&&c>d\\e", {"a|b&&c>d\\e"}},
      {"caf\xC3\xA9", {"caf\xC3\xA9"}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(scriptArguments(line), words) << line;
}

TEST(ScriptArgumentsTest, LinesWithOtherControlCharactersAreRefused) {
  // Line feeds, carriage returns, zero bytes, escape, delete and vertical tab are each refused,
  // wherever they stand in the line.
  for (const std::string& line :
       {std::string("x\ny"), std::string("a b\r"), std::string("a\0b", 3), std::string("\x1B[2J"),
        std::string("del\x7F"), std::string("\v")}) {
    EXPECT_EQ(scriptArguments(line), std::nullopt) << ::testing::PrintToString(line);
  }
}

}  // namespace
}  // namespace upwarden
