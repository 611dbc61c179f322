#pragma once

#include <optional>
#include <string>

namespace platform {

// The whole contents of a regular file; nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace platform
