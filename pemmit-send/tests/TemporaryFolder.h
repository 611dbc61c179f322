#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pemmit::testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// Creates the folders above `path` and writes `contents` to it.
void writeFile(const std::string& path, const std::string& contents);

}  // namespace pemmit::testing
