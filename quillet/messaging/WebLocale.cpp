/*
 * Derives three web locale strings. lng_ is a language code; lid_ is a language-region code from a
 * fixed table; reglid_ joins the language with a country taken from the locale environment. The
 * bundle supplies at most one preferred localization. A localization the tables cannot place falls
 * back to "en" and "en-ww".
 */
#include "quillet/messaging/WebLocale.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Locale.h"
#include "quillet/core/AgentLog.h"

namespace quillet::messaging {
namespace {

const std::map<std::string, std::string, std::less<>>& languageMap() {
  static const std::map<std::string, std::string, std::less<>> map{
      {"German", "de"}, {"English", "en"}, {"French", "fr"}, {"Italian", "it"},
      {"pt_BR", "pt"},  {"Spanish", "es"}, {"ko", "ko"},     {"Japanese", "ja"},
  };
  return map;
}

const std::map<std::string, std::string, std::less<>>& regionMap() {
  static const std::map<std::string, std::string, std::less<>> map{
      {"ar", "ar-sa"},    {"bg", "bg-bg"},      {"ca", "ca-es"},    {"de", "de-de"},
      {"cs", "cs-cz"},    {"da", "da-dk"},      {"en", "en-ww"},    {"fi", "fi-fi"},
      {"fr", "fr-fr"},    {"el", "el-gr"},      {"es", "es-ww"},    {"he", "he-il"},
      {"hu", "hu-hu"},    {"it", "it-it"},      {"pt", "pt-br"},    {"pt-BR", "pt-br"},
      {"pt-PT", "pt-pt"}, {"nl", "nl-nl"},      {"sv", "sv-se"},    {"sk", "sk-sk"},
      {"no", "no-no"},    {"ko", "ko-ko"},      {"ru", "ru-ru"},    {"pl", "pl-pl"},
      {"th", "th-th"},    {"tr", "tr-tr"},      {"uk", "uk-ua"},    {"vi", "vi-vn"},
      {"zh-CN", "zh-cn"}, {"zh-Hans", "zh-cn"}, {"zh-TW", "zh-tw"}, {"zh-Hant", "zh-tw"},
      {"ja", "ja-jp"},
  };
  return map;
}

std::optional<std::string> lookUp(const std::map<std::string, std::string, std::less<>>& map,
                                  std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The region subtag of a language tag: two letters or three digits after the language.
std::string regionOf(std::string_view identifier) {
  // Scans each subtag after a "-" or "_" until one fits, stopping at an encoding or modifier part.
  // "en_GB.UTF-8" gives "GB", "zh-Hant-TW" skips "Hant" and gives "TW", "es-419" gives "419", and
  // "C.UTF-8" gives nothing.
  std::size_t start = identifier.find_first_of("-_");
  while (start != std::string_view::npos) {
    const std::size_t end = identifier.find_first_of("-_.@", start + 1);
    const std::string_view subtag = identifier.substr(start + 1, end - start - 1);
    const bool letters =
        subtag.size() == 2 && std::all_of(subtag.begin(), subtag.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
    const bool digits = subtag.size() == 3 && std::all_of(subtag.begin(), subtag.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    if (letters || digits) {
      std::string region(subtag);
      std::transform(region.begin(), region.end(), region.begin(), [](char c) {
        // Only ASCII letters are upper-cased, so "gb" becomes "GB".
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      });
      return region;
    }
    if (end == std::string_view::npos || identifier[end] == '.' || identifier[end] == '@') break;
    start = end;
  }
  return {};
}

// The current locale for the country code: the first of LC_ALL, LC_CTYPE and LANG that
// names a region. A locale without one (C, POSIX, C.UTF-8) names no country, so it gives
// way to the next source rather than to "US".
std::string countryLocaleIdentifier() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag = platform::Locale::languageTag(value);
    if (!regionOf(tag).empty()) return tag;
  }
  // When no variable names a region, the platform's current locale is used as it is, with or
  // without a region.
  return platform::Locale::currentIdentifier();
}

}  // namespace

std::shared_ptr<const WebLocale> WebLocale::sharedInstance() {
  static const std::shared_ptr<const WebLocale> instance =
      fromEnvironment(platform::Bundle::main().get());
  return instance;
}

std::shared_ptr<const WebLocale> WebLocale::fromEnvironment(const platform::Bundle* bundle) {
  std::vector<std::string> localizations;
  if (bundle) {
    // Only the single best match for the user's preferred languages is passed on.
    localizations.push_back(bundle->preferredLocalization(platform::Locale::preferredLanguages()));
  }
  return std::make_shared<const WebLocale>(localizations, countryLocaleIdentifier());
}

WebLocale::WebLocale(const std::vector<std::string>& preferredLocalizations,
                     std::string_view localeIdentifier) {
  countryCode_ = regionOf(localeIdentifier);
  // A locale with no region gives the "US" country.
  if (countryCode_.empty()) countryCode_ = "US";
  std::optional<std::string> lng;
  std::optional<std::string> lid;
  if (!preferredLocalizations.empty()) {
    const std::string& localization = preferredLocalizations.front();
    lng = lookUp(languageMap(), localization);
    // A name missing from languageMap keeps its first two characters: "nl" stays "nl", while
    // "German" maps to "de".
    if (!lng) lng = localization.substr(0, 2);
    lid = lookUp(regionMap(), localization);
    // lid tries the localization, then the language: "pt_BR" is not in regionMap but "pt" gives
    // "pt-br", and "Japanese" reaches "ja-jp" through "ja".
    if (!lid) lid = lookUp(regionMap(), *lng);
  }
  // Both values fall back together: "xx" gets lng "xx" but no lid, so it ends as "en" and "en-ww";
  // an empty list logs "()".
  if (!lng || !lid) {
    std::string list = "(";
    for (const std::string& localization : preferredLocalizations) {
      if (list.size() > 1) list += ", ";
      list += localization;
    }
    list += ")";
    AgentLog("WebLocale - language not properly setup, %s", list.c_str());
    lng = "en";
    lid = "en-ww";
  }
  lng_ = std::move(*lng);
  lid_ = std::move(*lid);
  // Example: lng "de" with country "AT" gives "de-AT".
  reglid_ = lng_ + "-" + countryCode_;
}

}  // namespace quillet::messaging
