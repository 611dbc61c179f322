#pragma once

#include <string>
#include <string_view>

namespace platform::accountcore {

// The identifier of the user's current locale ("en_US"), read from the environment on
// every call: the first of LC_ALL, LC_MESSAGES and LANG that is set.
class CurrentLocale {
 public:
  // Answered when no locale is set, or the C or POSIX locale is.
  static constexpr const char* kFallbackIdentifier = "en_US";

  static std::string identifier();
  // A POSIX locale name without its encoding: "en_US.UTF-8" gives "en_US",
  // "sr_RS.UTF-8@latin" gives "sr_RS@latin"; an empty name, "C" and "POSIX" (with or
  // without an encoding) give the fallback.
  static std::string identifierOf(std::string_view posixName);
};

}  // namespace platform::accountcore
