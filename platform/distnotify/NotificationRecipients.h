#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/runtime/Result.h"

namespace platform {

// The sockets in the distributed notifications' folder that one post goes to. A centre
// takes only what its own user or root sends, so a post goes only to the poster's own
// user's centres, or, from root, to everyone's.
//
// Every user may create entries in the shared folder, under any name, so no name there
// can be trusted to say whose it is. Each user's centres therefore bind in a folder of
// that user's own, named after its id (userFolder), which only that user (or root) may
// own and nobody else may add to: what other users create costs a user's post nothing
// and cannot crowd its own centres out.
class NotificationRecipients {
 public:
  // The most sockets one post looks at (lstat, then a send): a user's own centres are a
  // handful; this bounds what, for root, every user's sockets together can cost a post.
  static constexpr std::size_t kMaxExamined = 1024;

  struct Scan {
    // Sockets of the poster's user (any user's, for root).
    std::vector<std::string> sockets;
    // Entries of user folders looked at, at most kMaxExamined.
    std::size_t examined = 0;
  };

  // The folder in `folder` where the centres of `uid` bind their sockets.
  static std::string userFolder(const std::string& folder, uid_t uid);

  // The recipients in `folder` of a post by a process whose effective user is `poster`.
  // A poster's own user folder that is missing or that someone else could fill or
  // replace (see checkSharedFolder) is an error; from root, such folders of other users
  // are passed over.
  static Result<Scan> scan(const std::string& folder, uid_t poster);
};

}  // namespace platform
