#include "upwarden/testing/UpdatePeer.h"

#include <poll.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace upwarden::testing {
namespace {

// Whether the agent has closed its end: the connection reads as ended (anything it
// holds before that is dropped). Never waits.
bool closedByAgent(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (platform::retryOnEintr([&] { return ::poll(&entry, 1, 0); }) <= 0) return false;
  char ignored[64];
  const auto received = platform::readSome(fd, ignored, sizeof ignored);
  return received ? received.value() == 0 : received.error().code == ECONNRESET;
}

}  // namespace

UpdatePeer::UpdatePeer(const std::string& path, std::chrono::milliseconds limit) {
  platform::testing::waitUntil(
      [&] {
        auto connected = platform::connectLocalSocket(path, platform::SocketType::stream);
        if (connected) fd_ = connected.take();
        // No later listener makes a path that does not fit the address reachable.
        return connected.ok() || connected.error().code == ENAMETOOLONG;
      },
      limit);
}

bool UpdatePeer::send(std::string_view bytes) const { return !platform::sendAll(fd_.get(), bytes); }

bool UpdatePeer::waitUntilClosed(std::chrono::milliseconds limit) const {
  return platform::testing::waitUntil([&] { return closedByAgent(fd_.get()); }, limit);
}

bool UpdatePeer::sendAsUser(uid_t uid, const std::string& path, std::string_view bytes) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The peer's credentials carry the effective user; file access goes by the file
    // system user, which the saved root user allows to stay root.
    if (::setresuid(uid, uid, 0) != 0) ::_exit(2);
    ::setfsuid(0);
    auto connected = platform::connectLocalSocket(path, platform::SocketType::stream);
    if (!connected) ::_exit(3);
    // The agent may turn the peer away before it has sent anything.
    platform::sendAll(connected.value().get(), bytes);
    ::_exit(0);
  }
  int status = 0;
  if (platform::retryOnEintr([&] { return ::waitpid(child, &status, 0); }) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace upwarden::testing
