/*
 * Reads the locale from the environment and strips the encoding from a POSIX locale name.
 */
#include "platform/frameworks/AccountCore/CurrentLocale.h"

#include <cstdlib>

namespace platform::accountcore {

std::string CurrentLocale::identifier() {
  // An empty value counts as unset, so LC_ALL="" falls through to LC_MESSAGES.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return identifierOf(value);
  }
  return kFallbackIdentifier;
}

std::string CurrentLocale::identifierOf(std::string_view posixName) {
  std::string identifier(posixName);
  const std::size_t dot = identifier.find('.');
  if (dot != std::string::npos) {
    // "sr_RS.UTF-8@latin": dot at 5, '@' at 11, six characters erased, giving "sr_RS@latin".
    identifier.erase(dot, identifier.find('@', dot) - dot);  // npos erases to the end
  }
  // This runs after stripping, so "C.UTF-8" becomes "C" and gets the fallback.
  if (identifier.empty() || identifier == "C" || identifier == "POSIX") return kFallbackIdentifier;
  return identifier;
}

}  // namespace platform::accountcore
