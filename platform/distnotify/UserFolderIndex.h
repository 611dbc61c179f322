#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Result.h"

namespace platform {

// Which entries of the shared folder are user folders, as root's last listing of it found,
// kept from one of root's posts to the next while the folder is unchanged.
//
// Anyone may fill the shared folder with entries named like user folders; telling them
// apart takes a look at each (fstatat), which for many entries costs more than anything
// else a post does. The folder's modification time changes whenever an entry is added,
// removed or renamed, so while it stays the same the last listing still holds, and a
// post looks only at the folders it found. An entry's owner changes only by root's hand,
// so the index keeps every folder that belongs to the user its name stands for, whether
// or not it is open to others; a post checks each again when it opens it.
// Thread-safe.
class UserFolderIndex {
 public:
  struct Entry {
    std::string name;
    uid_t user;
  };

  // The entries of the shared folder open as `sharedFolder` that are folders of the
  // user their name stands for, at most `maxPerUser` of each user: the last listing's
  // while the folder is unchanged, a new listing's otherwise.
  Result<std::vector<Entry>> entries(int sharedFolder, std::size_t maxPerUser);

  // How many listings the index made: for tests.
  std::size_t listings() const;

 private:
  mutable std::mutex mutex_;
  // The listed folder, its modification time when it was listed, and what was found.
  bool valid_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  timespec modified_{};
  std::vector<Entry> entries_;
  std::size_t listings_ = 0;
};

}  // namespace platform
