#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The shared container folder of an application group: "~/Library/Group Containers/
// <group>". The group identifier becomes a path component, so only identifiers made
// of letters, digits, '.', '-' and '_' (and not "." or "..") have a container.
class GroupContainer {
 public:
  static bool isValidIdentifier(std::string_view group);
  // The folder of the group, whether or not it exists yet; nothing for an invalid
  // identifier.
  static std::optional<std::string> path(std::string_view group);
};

}  // namespace platform
