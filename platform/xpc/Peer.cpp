#include "platform/xpc/Peer.h"

#include <unistd.h>

#include <filesystem>

#include "platform/runtime/LocalSocket.h"

namespace platform::xpc {
namespace {

std::string executableOf(const std::string& processFolder) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink(processFolder + "/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace

Result<Peer> Peer::ofSocket(int fd) {
  const auto recorded = socketPeer(fd);
  if (!recorded) return recorded.error();
  Peer peer;
  peer.pid = recorded.value().pid;
  peer.uid = recorded.value().uid;
  if (peer.pid > 0) peer.executable = executableOf("/proc/" + std::to_string(peer.pid));
  return peer;
}

Peer Peer::ofThisProcess() {
  Peer peer;
  peer.pid = ::getpid();
  peer.uid = ::geteuid();
  peer.executable = executableOf("/proc/self");
  return peer;
}

}  // namespace platform::xpc
