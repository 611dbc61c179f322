#include "UpdatePeer.h"

#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>

namespace upwarden::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryPause{10};

std::optional<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool connectTo(int fd, const sockaddr_un& address) {
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = platform::retryOnEintr(
        [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

UpdatePeer::UpdatePeer(const std::string& path, std::chrono::milliseconds limit) {
  const auto address = addressOf(path);
  if (!address) return;
  const auto deadline = Clock::now() + limit;
  do {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connectTo(fd.get(), *address)) {
      fd_ = std::move(fd);
      return;
    }
    std::this_thread::sleep_for(kRetryPause);
  } while (Clock::now() < deadline);
}

bool UpdatePeer::send(std::string_view bytes) const { return sendAll(fd_.get(), bytes); }

bool UpdatePeer::waitUntilClosed(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    char ignored[64];
    const ssize_t received = ::recv(fd_.get(), ignored, sizeof ignored, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno == ECONNRESET)) return true;
  }
}

bool UpdatePeer::sendAsUser(uid_t uid, const std::string& path, std::string_view bytes) {
  const auto address = addressOf(path);
  if (!address) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The peer's credentials carry the effective user; file access goes by the file
    // system user, which the saved root user allows to stay root.
    if (::setresuid(uid, uid, 0) != 0) ::_exit(2);
    ::setfsuid(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || !connectTo(fd, *address)) ::_exit(3);
    // The agent may turn the peer away before it has sent anything.
    sendAll(fd, bytes);
    ::_exit(0);
  }
  int status = 0;
  if (platform::retryOnEintr([&] { return ::waitpid(child, &status, 0); }) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace upwarden::testing
