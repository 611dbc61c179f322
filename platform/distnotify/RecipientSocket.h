#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/distnotify/UserFolder.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"

namespace platform {

// A socket in a user folder that a post goes to, held by a descriptor that refers to the
// socket file itself (O_PATH) without opening it. What is sent goes to that very socket
// and what is removed is that very entry, whatever another process does to the names on
// the way: a link put in the socket's place is never followed.
class RecipientSocket {
 public:
  // The entry `name` of `folder` when it is a socket that belongs to the folder's user;
  // nothing for anything else (a link, a file, another user's socket) or when it is gone.
  static std::optional<RecipientSocket> open(const UserFolder& folder, std::string name);

  // Sends `bytes` as one datagram from the unbound socket `senderFd` (see sendDatagram):
  // ECONNREFUSED when nobody is bound to the socket any more, EAGAIN when its queue is
  // full on a non-blocking sender.
  OptionalError send(int senderFd, std::string_view bytes) const;

  // Removes the socket's entry from its folder, as a centre that ended leaves it, when
  // the entry is still this socket; true when it did. `folder` must be the one it was
  // opened in.
  bool remove(const UserFolder& folder) const;

  const std::string& name() const { return name_; }

 private:
  RecipientSocket(UniqueFd fd, std::string name, dev_t device, ino_t inode);

  UniqueFd fd_;
  std::string name_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace platform
