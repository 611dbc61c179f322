/*
 * Turns POSIX locale names from the environment into language tags. Each public method rereads the
 * variables through environment(), which treats an unset variable and an empty one alike.
 */
#include "platform/runtime/Locale.h"

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string Locale::languageTag(std::string_view posixName) {
  // Cuts at the first '.' or '@', so "sr_RS.UTF-8@latin" keeps "sr_RS" before underscores become
  // hyphens. With neither present, npos keeps the whole name.
  const std::size_t end = posixName.find_first_of(".@");
  std::string tag(posixName.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> Locale::preferredLanguages() {
  std::vector<std::string> languages;
  const auto add = [&](std::string_view name) {
    std::string tag = languageTag(name);
    if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end()) {
      languages.push_back(std::move(tag));
    }
  };
  const std::string list = environment("LANGUAGE");
  // Empty entries such as the middle of "de::en" give empty tags and are skipped, and a repeated
  // tag is kept once, in first-seen order.
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    add(std::string_view(list).substr(start, colon - start));
    start = colon + 1;
  }
  if (!languages.empty()) return languages;
  // The first set variable ends the search even when its tag is empty, so LC_ALL=C returns an
  // empty list.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = environment(name);
    if (value.empty()) continue;
    add(value);
    break;
  }
  return languages;
}

std::string Locale::currentIdentifier() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string value = environment(name);
    if (!value.empty()) return languageTag(value);
  }
  return {};
}

}  // namespace platform
