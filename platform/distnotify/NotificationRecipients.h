#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/distnotify/RecipientSocket.h"
#include "platform/distnotify/UserFolder.h"
#include "platform/distnotify/UserFolderIndex.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Result.h"

namespace platform {

// The sockets in the distributed notifications' folder that one post goes to. A centre
// takes only what its own user or root sends, so a post goes only to the poster's own
// user's centres, or, from root, to everyone's.
//
// Every user may create entries in the shared folder under any name, so nothing there is
// anyone's by its name: a user's centres bind in folders of that user's own (UserFolder),
// known by their owner, and a post goes only to sockets owned by the owner of the folder
// they are in. Everything is reached through descriptors opened without following links
// (the shared folder, each user folder, each socket), so a name swapped meanwhile leads
// nowhere.
//
// What a user creates costs only that user's posts: a user's posts look at its primary
// folder alone while it holds it, and list the shared folder only when another user holds
// that name; each user's folders and sockets have their own budget (kMaxFoldersPerUser,
// kMaxSocketsPerUser, kMaxEntriesPerFolder), so no user's entries crowd out another's.
// Root's post goes to every user folder in the shared folder, so it cannot be made to pass
// a user over: it lists the shared folder and looks at an entry (one fstatat, nothing
// opened) only when its name and type are those of a user folder and its user's budget
// is not spent. That look is what many entries cost; root's posts keep what they found
// (UserFolderIndex) and list again only once the shared folder has changed.
class NotificationRecipients {
 public:
  // The folders of one user a post goes to: one, or a second when two of its centres
  // started while another user held the name.
  static constexpr std::size_t kMaxFoldersPerUser = 4;
  // The sockets of one user a post sends to: its centres are a handful.
  static constexpr std::size_t kMaxSocketsPerUser = 64;
  // The entries of one user folder a post reads through, sockets or not.
  static constexpr std::size_t kMaxEntriesPerFolder = 1024;

  struct Delivery {
    // Sockets a datagram went to.
    std::size_t delivered = 0;
    // Sockets nobody was bound to any more, whose entries were removed.
    std::size_t removed = 0;
  };

  // The shared folder at `path`, opened without following a link. It must be one that
  // only root and this process's user can empty or replace (see checkSharedFolder):
  // EPERM otherwise. The post is one from the processes of `poster`. Root's posts keep
  // what they learn about the shared folder in `index` when one is given, which must
  // outlive the object.
  static Result<NotificationRecipients> open(const std::string& path, uid_t poster,
                                             UserFolderIndex* index = nullptr);

  // The folders of `user` that its centres bind in and its posts go to: its primary one
  // while it is the user's own; otherwise those it owns under a fallback name (none when
  // it has none yet). EPERM when the primary one belongs to the user but is open to
  // others.
  Result<std::vector<UserFolder>> foldersOf(uid_t user) const;

  // Calls `visit` with each folder the post goes to, one at a time: the poster's own
  // (foldersOf), or, from root, every user's own, at most kMaxFoldersPerUser each.
  OptionalError forEachFolder(const std::function<void(const UserFolder&)>& visit) const;

  // Sends `bytes` as one datagram to each socket of the folders the post goes to
  // (kMaxSocketsPerUser of each user), without waiting on a receiver: one whose queue is
  // full is skipped, and a socket nobody is bound to any more is removed. Tests only:
  // `beforeRemoving` runs between the send that found a socket unbound and its removal.
  Result<Delivery> deliver(std::string_view bytes,
                           const std::function<void(const UserFolder&, const RecipientSocket&)>&
                               beforeRemoving = {}) const;

  // The shared folder.
  int fd() const { return folder_.get(); }
  const std::string& path() const { return path_; }

 private:
  NotificationRecipients(UniqueFd folder, std::string path, uid_t poster, UserFolderIndex* index);

  UniqueFd folder_;
  std::string path_;
  uid_t poster_;
  UserFolderIndex* index_;
};

}  // namespace platform
