/*
 * Writes a test file in binary, truncating old contents, after creating its parent folders.
 */
#include "pemmit-send/tests/TestFiles.h"

#include <filesystem>
#include <fstream>

namespace pemmit::testing {

void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

}  // namespace pemmit::testing
