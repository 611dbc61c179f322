/*
 * Checks an application group identifier against a length limit and a character set. Only an
 * identifier that passes gets its container path, built under the home folder through
 * paths::resolve.
 */
#include "platform/runtime/GroupContainer.h"

#include <algorithm>
#include <cctype>

#include "platform/runtime/Paths.h"

namespace platform {
namespace {

constexpr std::size_t kMaxIdentifierLength = 255;

bool allowed(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

}  // namespace

bool GroupContainer::isValidIdentifier(std::string_view group) {
  // "." and ".." pass the character test but would name the current or the parent folder.
  if (group.empty() || group.size() > kMaxIdentifierLength || group == "." || group == "..") {
    return false;
  }
  return std::all_of(group.begin(), group.end(), allowed);
}

std::optional<std::string> GroupContainer::path(std::string_view group) {
  if (!isValidIdentifier(group)) return std::nullopt;
  return paths::resolve("~/Library/Group Containers/" + std::string(group));
}

}  // namespace platform
