#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/runtime/Errno.h"

namespace upwarden {

// The per-user update socket: a unix stream socket at "<directory>/<uid>.sock" that
// only its owner (and root) may connect to.
//
// The folder is root's and shared by every user under the sticky rule. Each user's agent
// makes, replaces and removes only the entry at its own "<uid>.sock"; any user may make
// an entry of any free name there (a socket, a file or a link, under another user's uid
// too), so no entry is anyone's by its name, but only its owner (and root) can remove or
// rename it. Root's update machinery creates, changes and removes nothing there: its
// sender of lines (UpdateLineSender) only looks at "<uid>.sock" itself, without
// following a link, and connects when it is that user's own socket.
class UpdateSocket {
 public:
  static constexpr const char* kDirectory = "/Library/Application Support/VyrTulnet/run/update";
  // Paths of this length or longer are refused, whatever room the address has here.
  static constexpr std::size_t kPathLimit = 104;

  // Where the socket of user `uid` lives on this machine. The folder is not made here:
  // it must exist.
  static std::string pathForUser(uid_t uid);

  // Binds a new socket at `path` (replacing whatever file was there) with mode 0600 and
  // makes it listen with a backlog of 1. On failure logs why, removes the file and
  // returns nothing. The folder of `path` is refused first when another user could
  // replace the socket in it (see create()).
  static std::unique_ptr<UpdateSocket> create(const std::string& path);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Closes the socket and removes its file.
  void closeAndRemove();

 private:
  UpdateSocket(platform::UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  platform::UniqueFd fd_;
  std::string path_;
};

}  // namespace upwarden
