/*
 * Builds a PeerCredentials from the peer ids recorded on a socket, adding the supplementary groups
 * and the process's program path when they can be had. Group membership is tested against both the
 * primary group and the supplementary groups.
 */
#include "warrend/PeerCredentials.h"

#include <algorithm>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ProcessExecutable.h"

namespace warrend {

std::optional<PeerCredentials> PeerCredentials::ofSocket(int fd) {
  const auto recorded = platform::socketPeer(fd);
  if (!recorded) return std::nullopt;
  PeerCredentials peer;
  peer.uid = recorded.value().uid;
  peer.gid = recorded.value().gid;
  peer.pid = recorded.value().pid;
  if (auto groups = platform::socketPeerGroups(fd)) peer.groups = groups.take();
  peer.executablePath = platform::executableOfProcess(peer.pid).value_or("");
  return peer;
}

bool PeerCredentials::isMemberOf(gid_t group) const {
  return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace warrend
