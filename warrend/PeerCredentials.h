#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace warrend {

// Who is at the other end of a local stream socket, as the kernel recorded it when
// the peer connected: its effective ids and supplementary groups (SO_PEERCRED,
// SO_PEERGROUPS), and the program its process was running when the connection was
// accepted.
struct PeerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
  std::vector<gid_t> groups;
  // Empty when the process has gone or cannot be inspected.
  std::string executablePath;

  // Nothing when the socket carries no peer credentials (it is not a connected local
  // socket). Supplementary groups the kernel cannot report are left empty.
  static std::optional<PeerCredentials> ofSocket(int fd);

  // Whether `group` is the peer's primary group or one of its supplementary groups.
  bool isMemberOf(gid_t group) const;
};

}  // namespace warrend
