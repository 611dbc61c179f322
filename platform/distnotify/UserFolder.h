#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Result.h"

namespace platform {

// One user's folder in the distributed notifications' folder, held open through a
// descriptor, so that whatever happens to its name afterwards, what is done through it
// stays inside the folder that was checked.
//
// A user's folder is named after the user's id ("1000"). Anyone may take that name first
// in the shared folder, so a folder counts as a user's by its owner, never by its name:
// one that belongs to that user and that nobody else may write to. Where another user
// holds the name, the user's centres make a folder of their own under a name nobody can
// guess ("1000.<random>"; see fallbackName).
class UserFolder {
 public:
  // What an entry of the shared folder is to a user.
  enum class Standing {
    // A folder of that user's that only that user may change.
    own,
    // The user's folder, but open to other users: unsafe, never used.
    open,
    // Anything else: another user's, not a folder, a link.
    foreign,
  };

  // The name the folder of `user` goes by.
  static std::string primaryName(uid_t user);
  // A name for a folder of `user` while another user holds primaryName: `suffix` is
  // random.
  static std::string fallbackName(uid_t user, std::string_view suffix);
  // The user whose folder a name of either form stands for.
  static std::optional<uid_t> userOfName(std::string_view name);
  // What an entry with the status `info` (taken without following a link) is to `user`.
  static Standing standingOf(const struct stat& info, uid_t user);

  // Opens the entry `name` of the shared folder `sharedFolder` without following a link.
  // Fails unless it is a folder of `user`'s own (EPERM), or with openat's error.
  static Result<UserFolder> open(int sharedFolder, std::string name, uid_t user);

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  uid_t user() const { return user_; }

 private:
  UserFolder(UniqueFd fd, std::string name, uid_t user);

  UniqueFd fd_;
  std::string name_;
  uid_t user_;
};

}  // namespace platform
