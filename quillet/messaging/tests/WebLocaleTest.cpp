/*
 * Checks how WebLocale derives its codes from a list of interface localizations and a locale
 * string, and how fromEnvironment picks the country from the C locale variables. In these cases
 * the language follows the first localization and falls back to en when it is unknown or the list
 * is empty. The region in reglid and countryCode comes only from the locale.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/runtime/testing/ScopedEnvironment.h"
#include "quillet/messaging/WebLocale.h"

namespace quillet::messaging {
namespace {

TEST(WebLocaleTest, CodesFromLocalizationAndLocale) {
  const struct {
    std::vector<std::string> localizations;
    const char* locale;
    const char* lng;
    const char* lid;
    const char* reglid;
  } cases[] = {
      {{"English"}, "de-DE", "en", "en-ww", "en-DE"},
      {{"pt-PT"}, "pt-PT", "pt", "pt-pt", "pt-PT"},
      {{"German", "en"}, "", "de", "de-de", "de-US"},
      {{"zh-Hans"}, "zh-Hans-CN", "zh", "zh-cn", "zh-CN"},
      {{"xx"}, "fr-FR", "en", "en-ww", "en-FR"},
      {{}, "fr-FR", "en", "en-ww", "en-FR"},
  };
  // Traced: English with de-DE gives en, en-ww and en-DE; German with an empty locale gives de,
  // de-de and de-US, so a missing region becomes US.
  for (const auto& c : cases) {
    const WebLocale locale(c.localizations, c.locale);
    SCOPED_TRACE(c.localizations.empty() ? "<none>" : c.localizations.front());
    EXPECT_EQ(locale.lng(), c.lng);
    EXPECT_EQ(locale.lid(), c.lid);
    EXPECT_EQ(locale.reglid(), c.reglid);
  }
}

// The interface language and the region are set apart: the country comes from the
// current locale, never from the list of languages.
TEST(WebLocaleTest, TheCountryIsTheCurrentLocalesRegion) {
  using platform::testing::ScopedEnvironment;
  ScopedEnvironment language("LANGUAGE", "en:fr_FR");
  ScopedEnvironment all("LC_ALL", std::nullopt);
  ScopedEnvironment ctype("LC_CTYPE", std::nullopt);
  ScopedEnvironment lang("LANG", "de_DE.UTF-8");
  // LANGUAGE lists fr_FR, yet the country is DE, taken from LANG: only the locale variables feed
  // the region.
  const auto locale = WebLocale::fromEnvironment(nullptr);
  EXPECT_EQ(locale->countryCode(), "DE");
  EXPECT_EQ(locale->reglid(), "en-DE");

  ScopedEnvironment noLang("LANG", std::nullopt);
  EXPECT_EQ(WebLocale::fromEnvironment(nullptr)->countryCode(), "US");
}

// A locale that names no region gives way to the next source, in the order the C library
// reads them.
TEST(WebLocaleTest, ALocaleWithoutARegionGivesWayToTheNextSource) {
  using platform::testing::ScopedEnvironment;
  struct Case {
    std::optional<std::string> all;
    std::optional<std::string> ctype;
    std::optional<std::string> lang;
    const char* country;
  };
  // Each case is read as LC_ALL, then LC_CTYPE, then LANG. C, POSIX and C.UTF-8 carry no region
  // and are passed over, and when all three are like that, US is used.
  const Case cases[] = {
      {std::nullopt, "C.UTF-8", "de_DE.UTF-8", "DE"},
      {"POSIX", std::nullopt, "fr_CA.UTF-8", "CA"},
      {"C", "it_IT.UTF-8", "de_DE.UTF-8", "IT"},
      {"es_MX.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8", "MX"},
      {"C", "C.UTF-8", "C", "US"},
  };
  ScopedEnvironment language("LANGUAGE", "en:fr_FR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    ScopedEnvironment all("LC_ALL", c.all);
    ScopedEnvironment ctype("LC_CTYPE", c.ctype);
    ScopedEnvironment lang("LANG", c.lang);
    EXPECT_EQ(WebLocale::fromEnvironment(nullptr)->countryCode(), c.country);
  }
}

}  // namespace
}  // namespace quillet::messaging
