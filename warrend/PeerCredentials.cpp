#include "warrend/PeerCredentials.h"

#include <algorithm>
#include <filesystem>

#include "platform/runtime/LocalSocket.h"

namespace warrend {

std::optional<PeerCredentials> PeerCredentials::ofSocket(int fd) {
  const auto recorded = platform::socketPeer(fd);
  if (!recorded) return std::nullopt;
  PeerCredentials peer;
  peer.uid = recorded.value().uid;
  peer.gid = recorded.value().gid;
  peer.pid = recorded.value().pid;
  if (auto groups = platform::socketPeerGroups(fd)) peer.groups = groups.take();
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
