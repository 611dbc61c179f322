#include "upwarden/UpdateLineSender.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Result.h"
#include "upwarden/LineBuffer.h"
#include "upwarden/UpdateSocket.h"

namespace upwarden {
namespace {

// A local listener gives no sign when room frees up in its backlog, so a full one is
// polled at this pace.
constexpr std::chrono::milliseconds kRetryPause{10};

// A connection to `path` made without ever blocking: a local connect either completes
// at once or, with the listener's backlog full, fails with EAGAIN, which is retried
// until `bound` has passed.
platform::Result<platform::UniqueFd> connectWithin(const std::string& path,
                                                   std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto connected = platform::connectLocalSocket(path, platform::SocketType::stream,
                                                  /*nonBlocking=*/true);
    if (connected || connected.error().code != EAGAIN) return connected;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) {
      platform::Error gaveUp = platform::Error::posix(ETIMEDOUT);
      gaveUp.description = platform::format("%s accepted no connection within %lld ms",
                                            path.c_str(), static_cast<long long>(bound.count()));
      return gaveUp;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kRetryPause));
  }
}

// Whether the entry at `path` itself, not what a link there names, is a socket of `user`.
// In the sticky folder anyone may make an entry of any free name, but only its owner can
// remove or replace it: once it is the user's socket, nobody else can swap it before the
// connect. A link is refused, since connect would follow it wherever its maker pointed.
platform::OptionalError checkUsersOwnSocket(const std::string& path, uid_t user) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return platform::Error::posixCall("lstat", errno);
  if (S_ISLNK(info.st_mode)) {
    platform::Error refused = platform::Error::posix(ELOOP);
    refused.description = platform::format("%s is a link", path.c_str());
    return refused;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != user) {
    platform::Error refused = platform::Error::posix(EPERM);
    refused.description = platform::format(
        "%s is not a socket of uid %u (%s of uid %u)", path.c_str(), static_cast<unsigned>(user),
        S_ISSOCK(info.st_mode) ? "a socket" : "another kind of file",
        static_cast<unsigned>(info.st_uid));
    return refused;
  }
  return std::nullopt;
}

}  // namespace

platform::OptionalError UpdateLineSender::send(uid_t user, std::string_view line,
                                               std::chrono::milliseconds connectBound) {
  // The agent takes everything up to the last byte received as one line and holds
  // LineBuffer::kCapacity bytes with the line end.
  if (line.size() + 1 > LineBuffer::kCapacity ||
      line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return platform::Error::posix(EINVAL);
  }
  const std::string path = UpdateSocket::pathForUser(user);
  if (auto notUsers = checkUsersOwnSocket(path, user)) return notUsers;
  auto connected = connectWithin(path, connectBound);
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
  // The line is far smaller than a socket's buffer, so it is queued whole even while
  // the agent has not accepted yet; blocking sends keep sendAll simple.
  if (auto blocking = platform::setNonBlocking(connected.value().get(), false)) return blocking;
  return platform::sendAll(connected.value().get(), std::string(line) + "\n");
}

}  // namespace upwarden
