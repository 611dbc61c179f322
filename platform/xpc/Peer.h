#pragma once

#include <sys/types.h>

#include <string>

#include "platform/runtime/Result.h"

namespace platform::xpc {

// The process at the other end of a connection, as the system recorded it when the
// connection was made (not what the peer claims), read once.
struct Peer {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  // The program the process ran when it was read (/proc/<pid>/exe); empty when the
  // system would not tell. A program replaced on disk since it was started reads with
  // the system's " (deleted)" after its path, so it matches no approved path.
  std::string executable;

  // The peer of a connected local socket.
  static Result<Peer> ofSocket(int fd);
  // This process, for connections that stay inside it.
  static Peer ofThisProcess();
};

}  // namespace platform::xpc
