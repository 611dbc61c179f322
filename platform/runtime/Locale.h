#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's language settings, read from the environment on every call: LANGUAGE
// (a ':'-separated list) first, else the first of LC_ALL, LC_MESSAGES and LANG that
// is set. POSIX names become language tags ("de_DE.UTF-8" gives "de-DE"); the C and
// POSIX locales name no language.
class Locale {
 public:
  static std::vector<std::string> preferredLanguages();
  // The current locale as a language tag ("de-DE"): the first of LC_ALL, LC_CTYPE and
  // LANG that is set, as the C library reads its default locale; empty when none is, or
  // for C and POSIX. LANGUAGE lists languages, not a locale, and takes no part.
  static std::string currentIdentifier();
  // The language tag of one POSIX locale name; empty for C, POSIX or an empty name.
  static std::string languageTag(std::string_view posixName);
};

}  // namespace platform
