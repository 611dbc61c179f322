#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace outside {

// Files as they were before a run changed them, to put them back when it ends: a file's
// contents, mode and owner, or that nothing was there, so that what the run made goes
// again (a folder only when it is empty by then). Saving a path twice keeps the first.
// The destructor puts back what restore() did not.
class SavedFiles {
 public:
  SavedFiles() = default;
  ~SavedFiles();
  SavedFiles(const SavedFiles&) = delete;
  SavedFiles& operator=(const SavedFiles&) = delete;

  // Before the file or folder at `path` changes. Throws std::runtime_error when a file
  // there cannot be read.
  void save(const std::string& path);
  // Puts everything saved back, the latest first; throws std::runtime_error naming the
  // first path that could not be put back, after trying them all.
  void restore();

 private:
  struct Original {
    std::string contents;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
  };
  struct Entry {
    std::string path;
    // Nothing: no file was there.
    std::optional<Original> original;
  };

  static bool putBack(const Entry& entry);

  std::vector<Entry> entries_;
};

}  // namespace outside
