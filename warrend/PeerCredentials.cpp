#include "PeerCredentials.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace warrend {
namespace {

// The kernel caps a process's supplementary groups at 65536; asking again once with
// the size it reports covers every list.
std::vector<gid_t> peerGroups(int fd) {
  std::vector<gid_t> groups(32);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(size / sizeof(gid_t));
  }
  return {};
}

}  // namespace

std::optional<PeerCredentials> PeerCredentials::ofSocket(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  PeerCredentials peer;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  peer.pid = credentials.pid;
  peer.groups = peerGroups(fd);
  if (peer.pid > 0) {
    std::error_code error;
    const auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(peer.pid) + "/exe", error);
    if (!error) peer.executablePath = executable.string();
  }
  return peer;
}

bool PeerCredentials::isMemberOf(gid_t group) const {
  return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace warrend
