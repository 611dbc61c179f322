#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/Peer.h"

namespace quillet {

// Which programs may talk to the agent: the installed main application and the other
// programs of the product that are named, each by the executable its bundle's
// information dictionary names. A peer is recognised by the program the system says it
// runs, so a copy of the main application elsewhere, or a link to it, is a stranger.
class PeerApproval {
 public:
  enum class Kind { mainApplication, otherApproved, refused };

  PeerApproval(std::optional<std::string> mainAppExecutable,
               std::vector<std::string> otherExecutables);

  // The executable of the application bundle at `bundlePath`, as the system names a
  // running one (links resolved); nothing when the bundle names no sound one.
  static std::optional<std::string> executableOfBundle(const std::string& bundlePath);
  static PeerApproval forBundles(const std::string& mainAppBundlePath,
                                 const std::vector<std::string>& otherBundlePaths);

  Kind kindOf(const platform::xpc::Peer& peer) const;

 private:
  std::optional<std::string> mainAppExecutable_;
  std::vector<std::string> otherExecutables_;
};

}  // namespace quillet
