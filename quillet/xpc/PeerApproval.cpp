/*
 * Resolves bundle paths to executable paths and sorts a connecting peer by them. A peer is refused
 * unless it runs as the same user as this process and names an executable. It is then the main
 * application on an exact match with that path, or otherwise approved on a match among the others.
 */
#include "quillet/xpc/PeerApproval.h"

#include <unistd.h>

#include <algorithm>

#include "platform/workspace/ApplicationBundle.h"

namespace quillet {

PeerApproval::PeerApproval(std::optional<std::string> mainAppExecutable,
                           std::vector<std::string> otherExecutables)
    : mainAppExecutable_(std::move(mainAppExecutable)),
      otherExecutables_(std::move(otherExecutables)) {}

std::optional<std::string> PeerApproval::executableOfBundle(const std::string& bundlePath) {
  auto bundle = platform::ApplicationBundle::load(bundlePath);
  if (!bundle) return std::nullopt;
  auto executable = bundle->executablePath();
  if (!executable) return std::nullopt;
  return executable.value();
}

PeerApproval PeerApproval::forBundles(const std::string& mainAppBundlePath,
                                      const std::vector<std::string>& otherBundlePaths) {
  std::vector<std::string> others;
  for (const auto& path : otherBundlePaths) {
    // Bundles whose executable cannot be resolved are dropped without notice, so a missing one
    // only narrows approval.
    if (auto executable = executableOfBundle(path)) others.push_back(std::move(*executable));
  }
  return PeerApproval(executableOfBundle(mainAppBundlePath), std::move(others));
}

PeerApproval::Kind PeerApproval::kindOf(const platform::xpc::Peer& peer) const {
  // Refusing an empty executable first means an empty path can never match an entry.
  if (peer.uid != ::getuid() || peer.executable.empty()) return Kind::refused;
  // Checked before the other list, so a path found in both counts as the main application.
  if (mainAppExecutable_ && peer.executable == *mainAppExecutable_) return Kind::mainApplication;
  if (std::find(otherExecutables_.begin(), otherExecutables_.end(), peer.executable) !=
      otherExecutables_.end()) {
    return Kind::otherApproved;
  }
  return Kind::refused;
}

}  // namespace quillet
