/*
 * Table tests for CurrentLocale. One test feeds names straight to identifierOf. The other sets
 * LC_ALL, LC_MESSAGES and LANG through ScopedEnvironment and checks which one identifier()
 * follows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/frameworks/AccountCore/CurrentLocale.h"
#include "platform/runtime/testing/ScopedEnvironment.h"

namespace platform::accountcore {
namespace {

using platform::testing::ScopedEnvironment;

TEST(CurrentLocaleTest, IdentifierOfDropsTheEncodingAndMapsTheNeutralLocalesToTheFallback) {
  struct Case {
    const char* posixName;
    const char* identifier;
  };
  // The encoding goes but an '@' modifier stays, a bare language passes through, and C, C.UTF-8,
  // POSIX and the empty name all give the fallback "en_US".
  const Case cases[] = {
      {"en_US.UTF-8", "en_US"},
      {"de_DE", "de_DE"},
      {"fr_CA.ISO-8859-1", "fr_CA"},
      {"sr_RS.UTF-8@latin", "sr_RS@latin"},
      {"ca_ES@valencia", "ca_ES@valencia"},
      {"pt", "pt"},
      {"C", "en_US"},
      {"C.UTF-8", "en_US"},
      {"POSIX", "en_US"},
      {"", "en_US"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrentLocale::identifierOf(c.posixName), c.identifier) << c.posixName;
  }
}

TEST(CurrentLocaleTest, TakesTheFirstSetOfLcAllLcMessagesAndLang) {
  struct Case {
    std::optional<std::string> lcAll;
    std::optional<std::string> lcMessages;
    std::optional<std::string> lang;
    const char* identifier;
  };
  // The rows cover LC_ALL winning, an unset LC_ALL falling to LC_MESSAGES, and empty strings
  // skipped like unset ones. Nothing set gives the fallback, and so does a LANG that is set but
  // neutral ("C.UTF-8").
  const Case cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de_DE"},
      {std::nullopt, "fr_FR.UTF-8", "it_IT.UTF-8", "fr_FR"},
      {"", "", "it_IT.UTF-8", "it_IT"},
      {std::nullopt, std::nullopt, std::nullopt, "en_US"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en_US"},
  };
  for (const Case& c : cases) {
    // Rows with std::nullopt expect that variable to count as unset.
    const ScopedEnvironment lcAll("LC_ALL", c.lcAll);
    const ScopedEnvironment lcMessages("LC_MESSAGES", c.lcMessages);
    const ScopedEnvironment lang("LANG", c.lang);
    // The failure message names the expected identifier.
    EXPECT_EQ(CurrentLocale::identifier(), c.identifier) << c.identifier;
  }
}

}  // namespace
}  // namespace platform::accountcore
