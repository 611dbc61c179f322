/*
 * Checks that Locale takes its answers from the locale environment variables. Each table row sets
 * or clears four variables through ScopedEnvironment objects that last one loop iteration, so
 * every row starts from the process's own values.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/Locale.h"
#include "platform/runtime/testing/ScopedEnvironment.h"

using platform::Locale;
using platform::testing::ScopedEnvironment;

namespace {

// The rows fix the expected precedence. A non-empty LANGUAGE list wins even over LC_ALL=C, drops
// repeats and turns underscores into hyphens. LC_ALL beats LC_MESSAGES, an empty LANGUAGE counts
// as unset, codeset and @ suffixes are cut, and C gives nothing.
TEST(LocaleTest, PreferredLanguagesComeFromTheEnvironmentInOrder) {
  const struct {
    std::optional<std::string> language, all, messages, lang;
    std::vector<std::string> expected;
  } cases[] = {
      {"de_DE:fr_FR:de_DE", "C", std::nullopt, "en_US.UTF-8", {"de-DE", "fr-FR"}},
      {std::nullopt, "pt_BR.UTF-8@euro", "fr_FR", "en_US", {"pt-BR"}},
      {"", std::nullopt, "fr_FR.UTF-8", "en_US", {"fr-FR"}},
      {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", {}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const auto& testCase : cases) {
    ScopedEnvironment language("LANGUAGE", testCase.language);
    ScopedEnvironment all("LC_ALL", testCase.all);
    ScopedEnvironment messages("LC_MESSAGES", testCase.messages);
    ScopedEnvironment lang("LANG", testCase.lang);
    EXPECT_EQ(Locale::preferredLanguages(), testCase.expected)
        << testCase.language.value_or("-") << " " << testCase.all.value_or("-");
  }
}

// Here LANGUAGE never counts: the first row gives de-DE from LANG. LC_ALL beats LC_CTYPE, an empty
// LC_ALL is skipped, and C.UTF-8 or no variable gives "".
TEST(LocaleTest, TheCurrentLocaleIsTheOneTheCLibraryDefaultsTo) {
  const struct {
    std::optional<std::string> language, all, ctype, lang;
    std::string expected;
  } cases[] = {
      {"en:fr", std::nullopt, std::nullopt, "de_DE.UTF-8", "de-DE"},
      {"en", "fr_CA.UTF-8", "it_IT", "de_DE", "fr-CA"},
      {std::nullopt, "", "pt_BR.UTF-8", "de_DE", "pt-BR"},
      {"de_AT", std::nullopt, std::nullopt, "C.UTF-8", ""},
      {"de_AT", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& testCase : cases) {
    ScopedEnvironment language("LANGUAGE", testCase.language);
    ScopedEnvironment all("LC_ALL", testCase.all);
    ScopedEnvironment ctype("LC_CTYPE", testCase.ctype);
    ScopedEnvironment lang("LANG", testCase.lang);
    EXPECT_EQ(Locale::currentIdentifier(), testCase.expected) << testCase.lang.value_or("-");
  }
}

}  // namespace
