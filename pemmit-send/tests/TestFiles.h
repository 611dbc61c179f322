#pragma once

#include <string>

namespace pemmit::testing {

// Creates the folders above `path` and writes `contents` to it, replacing the file.
void writeFile(const std::string& path, const std::string& contents);

}  // namespace pemmit::testing
