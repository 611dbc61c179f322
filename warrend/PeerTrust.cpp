#include "warrend/PeerTrust.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/runtime/SysLog.h"
#include "warrend/KeychainSecret.h"

namespace warrend {
namespace {

std::optional<gid_t> groupNamed(const std::string& name) {
  std::vector<char> buffer(1024);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // Group files with huge member lists need more room; nothing sane needs more than 1 MiB.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return entry.gr_gid;
  }
}

}  // namespace

PeerTrust::PeerTrust(uid_t ownUid, std::optional<gid_t> productGroup, std::string agentExecutable)
    : ownUid_(ownUid), productGroup_(productGroup), agentExecutable_(std::move(agentExecutable)) {}

PeerTrust PeerTrust::forThisDaemon() {
  const char* setting = std::getenv(kGroupVariable);
  const std::string name = setting && *setting ? setting : kDefaultGroup;
  const auto group = groupNamed(name);
  if (!group) {
    platform::syslogf(
        LOG_NOTICE, "Group %s not found: only the superuser and the daemon's user may use the VPN",
        name.c_str());
  }
  return PeerTrust(::geteuid(), group, KeychainSecret::agentExecutable());
}

bool PeerTrust::trusts(const PeerCredentials& peer) const {
  if (peer.uid == 0) return true;
  return allowsUser(peer) && runsAgent(peer);
}

bool PeerTrust::allowsUser(const PeerCredentials& peer) const {
  return peer.uid == 0 || peer.uid == ownUid_ || (productGroup_ && peer.isMemberOf(*productGroup_));
}

bool PeerTrust::runsAgent(const PeerCredentials& peer) const {
  if (peer.executablePath.empty()) return false;
  // Compared as the keychain's access lists compare programs: by canonical path. The
  // agent may be installed or moved while the daemon runs, so it is resolved each time.
  std::error_code error;
  const auto agent = std::filesystem::canonical(agentExecutable_, error);
  return !error && peer.executablePath == agent.string();
}

}  // namespace warrend
