#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upwarden {

// The user-init script's arguments for one received line: its words, split at spaces
// and tabs. Nothing is quoted, escaped or expanded, so every other character reaches
// the script as plain text. Nothing when the line holds any other control character.
std::optional<std::vector<std::string>> scriptArguments(std::string_view line);

}  // namespace upwarden
