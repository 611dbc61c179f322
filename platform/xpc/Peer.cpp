/*
 * Builds a Peer either from the credentials the system recorded for a connected socket or from
 * this process's own ids. In both cases the executable path is left empty when it cannot be read.
 */
#include "platform/xpc/Peer.h"

#include <unistd.h>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ProcessExecutable.h"

namespace platform::xpc {

Result<Peer> Peer::ofSocket(int fd) {
  const auto recorded = socketPeer(fd);
  if (!recorded) return recorded.error();
  Peer peer;
  peer.pid = recorded.value().pid;
  peer.uid = recorded.value().uid;
  peer.executable = executableOfProcess(peer.pid).value_or("");
  return peer;
}

Peer Peer::ofThisProcess() {
  Peer peer;
  peer.pid = ::getpid();
  peer.uid = ::geteuid();
  peer.executable = executableOfProcess(peer.pid).value_or("");
  return peer;
}

}  // namespace platform::xpc
