#include "UpdateListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include "ScriptArguments.h"
#include "SystemErrorLog.h"
#include "runtime/SysLog.h"

namespace upwarden {
namespace {

// Peers wait here while the script of the one before them runs.
constexpr int kBacklog = 1;
constexpr int kStopped = 0;
constexpr int kFailed = 1;

}  // namespace

UpdateListener::UpdateListener(std::unique_ptr<UpdateSocket> socket, UserInitScript script)
    : socket_(std::move(socket)), script_(std::move(script)) {}

int UpdateListener::serve() {
  for (;;) {
    if (const auto status = listen()) return *status;
    if (const auto status = serveNext()) return *status;
  }
}

std::optional<int> UpdateListener::listen() {
  if (::listen(socket_->fd(), kBacklog) == 0) return std::nullopt;
  if (errno == EINTR) return stop(kStopped);
  logSystemError("listen() failed. %s [%d]");
  return stop(kFailed);
}

std::optional<int> UpdateListener::serveNext() {
  const platform::UniqueFd connection(::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) {
    if (errno == EINTR) return stop(kStopped);
    logSystemError("accept() failed. %s [%d]");
    return stop(kFailed);
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    if (errno == EINTR) return stop(kStopped);
    logSystemError("getpeereid() failed. %s [%d]");
    return stop(kFailed);
  }
  if (peer.uid != ::geteuid() && peer.uid != 0) {
    platform::syslogLine(LOG_ERR, "Bad user.");
    return stop(kFailed);
  }

  LineBuffer buffer;
  switch (readLine(connection.get(), buffer)) {
    case Reading::kFailed:
      // Ends at once: the socket file stays for the next start to replace.
      return kFailed;
    case Reading::kIncomplete:
      return std::nullopt;
    case Reading::kLine:
      break;
  }
  const auto arguments = scriptArguments(buffer.line());
  if (!arguments) {
    platform::syslogLine(LOG_ERR, "launch_script: line holds a control character, not run.");
    return std::nullopt;
  }
  script_.launch(*arguments);
  return std::nullopt;
}

UpdateListener::Reading UpdateListener::readLine(int connection, LineBuffer& buffer) {
  while (!buffer.complete()) {
    if (buffer.full()) {
      platform::syslogf(LOG_ERR, "recv(): no line end in %zu bytes.", LineBuffer::kCapacity);
      return Reading::kIncomplete;
    }
    const auto space = buffer.freeSpace();
    const ssize_t received = ::recv(connection, space.data(), space.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      logSystemError("recv() failed. %s [%d]");
      return Reading::kFailed;
    }
    if (received == 0) {
      platform::syslogLine(LOG_ERR, "recv(): connection closed before a line end.");
      return Reading::kIncomplete;
    }
    buffer.commit(static_cast<std::size_t>(received));
  }
  return Reading::kLine;
}

int UpdateListener::stop(int status) {
  socket_->closeAndRemove();
  return status;
}

}  // namespace upwarden
