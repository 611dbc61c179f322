#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/runtime/Result.h"

namespace platform {

// The sockets in the distributed notifications' folder that one post goes to. A centre
// takes only what its own user or root sends, so a post goes only to the poster's own
// user's centres, or, from root, to everyone's. Every user may put sockets in the
// folder, so the name of each centre's socket begins with its user's id: the sockets
// of other users cost a non-root post one comparison of names each, never a look at the
// file or a send, however many there are.
class NotificationRecipients {
 public:
  // The most entries one post looks at (lstat, then a send): a user's own centres are a
  // handful; this bounds what names forged with another user's id, or, for root, every
  // user's sockets together can cost a post.
  static constexpr std::size_t kMaxExamined = 1024;

  struct Scan {
    // Sockets of the poster's user (any user's, for root).
    std::vector<std::string> sockets;
    // Entries looked at, at most kMaxExamined.
    std::size_t examined = 0;
  };

  // How the socket file names of `uid`'s centres begin.
  static std::string namePrefix(uid_t uid);

  // The recipients in `folder` of a post by a process whose effective user is `poster`.
  static Result<Scan> scan(const std::string& folder, uid_t poster);
};

}  // namespace platform
