#include "platform/workspace/UrlSchemePolicy.h"

#include <algorithm>
#include <cctype>

#include "platform/workspace/WorkspaceError.h"

namespace platform {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeCharacter(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A URL holds no blanks or control characters; text with them is no URL, and a line
// break in it would forge lines in the log of whatever program receives it.
bool hasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Covers space, tab, line breaks and every other control byte, plus DEL.
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

UrlSchemePolicy::UrlSchemePolicy(std::vector<std::string> productSchemes)
    : allowedSchemes_{"http", "https"} {
  for (const std::string& scheme : productSchemes) allowedSchemes_.push_back(lowerCase(scheme));
}

std::optional<std::string> UrlSchemePolicy::schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url.front())) {
    return std::nullopt;
  }
  const std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) return std::nullopt;
  return lowerCase(scheme);
}

OptionalError UrlSchemePolicy::check(std::string_view url) const {
  const auto scheme = schemeOf(url);
  if (!scheme) {
    return WorkspaceError::make(WorkspaceError::kUrlRefused,
                                "Refused to open a URL without a scheme");
  }
  // A plain linear search; the list is http, https and the product schemes.
  if (std::find(allowedSchemes_.begin(), allowedSchemes_.end(), *scheme) == allowedSchemes_.end()) {
    return WorkspaceError::make(WorkspaceError::kUrlRefused,
                                "Refused to open a URL with the scheme \"" + *scheme + "\"");
  }
  if (hasBlankOrControl(url)) {
    return WorkspaceError::make(
        WorkspaceError::kUrlRefused,
        "Refused to open a \"" + *scheme + "\" URL holding blanks or control characters");
  }
  return std::nullopt;
}

}  // namespace platform
