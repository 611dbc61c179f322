#include "upwarden/UpdateLineSender.h"

#include <cerrno>
#include <string>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "upwarden/LineBuffer.h"
#include "upwarden/UpdateSocket.h"

namespace upwarden {

platform::OptionalError UpdateLineSender::send(uid_t user, std::string_view line) {
  // The agent takes everything up to the last byte received as one line and holds
  // LineBuffer::kCapacity bytes with the line end.
  if (line.size() + 1 > LineBuffer::kCapacity ||
      line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return platform::Error::posix(EINVAL);
  }
  const std::string path = UpdateSocket::pathForUser(user);
  auto connected = platform::connectLocalSocket(path, platform::SocketType::stream);
  if (!connected) return connected.error();
  const auto peer = platform::socketPeer(connected.value().get());
  if (!peer) return peer.error();
  if (peer.value().uid != user) {
    platform::Error refused = platform::Error::posix(EPERM);
    refused.description =
        platform::format("%s is held by uid %u, not by uid %u", path.c_str(),
                         static_cast<unsigned>(peer.value().uid), static_cast<unsigned>(user));
    return refused;
  }
  return platform::sendAll(connected.value().get(), std::string(line) + "\n");
}

}  // namespace upwarden
