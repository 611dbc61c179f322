#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "warrend/PeerCredentials.h"

namespace warrend {

// Decides which peers of the service socket may make requests beyond ping. Every
// local user can open the socket, and any user can run any program (with a preloaded
// library, over a bind mount, or by taking over an agent's socket), so a program path
// alone never grants trust. A peer is trusted when it is the superuser, or when it is
// a user allowed to use the VPN (the daemon's own user, or a member of the product's
// group) and it also runs the installed agent.
class PeerTrust {
 public:
  // The environment setting that names the product's group, read once at start.
  static constexpr const char* kGroupVariable = "VYRTULNET_GROUP";
  static constexpr const char* kDefaultGroup = "vyrtulnet";

  // `productGroup` absent: only the superuser and `ownUid` may use the VPN.
  // `agentExecutable` is compared with the peer's program by canonical path.
  PeerTrust(uid_t ownUid, std::optional<gid_t> productGroup, std::string agentExecutable);

  // The daemon's own policy: its effective uid, the group that kGroupVariable names
  // (kDefaultGroup when unset), looked up now, and the installed agent under the root.
  static PeerTrust forThisDaemon();

  bool trusts(const PeerCredentials& peer) const;
  // The user half of trusts(): the superuser, the daemon's own user or a member of the
  // product's group, whatever program it runs.
  bool allowsUser(const PeerCredentials& peer) const;

 private:
  bool runsAgent(const PeerCredentials& peer) const;

  uid_t ownUid_;
  std::optional<gid_t> productGroup_;
  std::string agentExecutable_;
};

}  // namespace warrend
