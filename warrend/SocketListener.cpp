#include "SocketListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConnectionLoop.h"
#include "runtime/Errno.h"
#include "runtime/Fatal.h"
#include "runtime/Format.h"
#include "runtime/ScopedUmask.h"
#include "runtime/SysLog.h"

namespace warrend {
namespace {

[[noreturn]] void failSetUp(const std::string& text, int fd) {
  platform::syslogLine(LOG_ERR, text);
  if (fd >= 0) ::close(fd);
  platform::fatal(text);
}

// accept() failures that say nothing about the listener itself: the pending client
// went away, a signal came in, or the process is short of descriptors or memory for
// the moment. Ending the daemon for them would let any local user stop it.
bool isTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENOBUFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// The peer's user id; one that cannot be read counts as an unknown user, held to the
// limit like any other.
uid_t peerUid(int client) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return static_cast<uid_t>(-1);
  }
  return credentials.uid;
}

}  // namespace

std::shared_ptr<SocketListener> SocketListener::create(ConnectionLoop& loop,
                                                       const std::string& socketPath, mode_t mode,
                                                       ConnectionFactory factory,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       std::size_t maxConnectionsPerUser) {
  const char* path = socketPath.c_str();
  ::unlink(path);
  if (socketPath.size() > kMaxPathLength) {
    failSetUp(platform::format("sockCreateUnixSocket: path '%s' too long.", path), -1);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failSetUp(platform::format("sockCreateUnixSocket: socket() failed. [%s, %d]", path, errno), -1);
  }
  if (const auto error = enableNonBlockingMode(fd)) {
    failSetUp(platform::format("sockCreateUnixSocket: sockSetUnblockMode() failed. [%s, %s]", path,
                               error->description.c_str()),
              fd);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, socketPath.size());
  ::unlink(path);
  int bindError = 0;
  {
    // The file gets its mode as bind creates it, so it never exists with another.
    const platform::ScopedUmask creationMask(static_cast<mode_t>(~mode & 0777));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      bindError = errno;
    }
  }
  if (bindError != 0) {
    failSetUp(platform::format("sockCreateUnixSocket: bind() failed. [%s, %d]", path, bindError),
              fd);
  }
  // The folder's default access list, where there is one, takes precedence over the
  // mask. Whatever is at the path now is never followed if it is a link.
  if (::fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) != 0) {
    failSetUp(platform::format("sockCreateUnixSocket: chmod() failed. [%s, %d]", path, errno), fd);
  }

  std::shared_ptr<SocketListener> listener(new SocketListener(
      loop, fd, socketPath, std::move(factory), std::move(clock), maxConnectionsPerUser));
  if (::listen(fd, kBacklog) != 0) {
    const int error = errno;
    platform::syslogLine(LOG_ERR, "listen() failed.");
    listener->close();
    platform::fatal(platform::format("SocketListener::listen() failed [%d, %s]", error, path));
  }
  return listener;
}

SocketListener::SocketListener(ConnectionLoop& loop, int fd, std::string socketPath,
                               ConnectionFactory factory, std::shared_ptr<platform::Clock> clock,
                               std::size_t maxConnectionsPerUser)
    : Connection(loop, fd),
      socketPath_(std::move(socketPath)),
      factory_(std::move(factory)),
      clock_(std::move(clock)),
      maxConnectionsPerUser_(maxConnectionsPerUser) {}

SocketListener::~SocketListener() { removeSocketFile(); }

std::string SocketListener::socketPath() const {
  std::lock_guard lock(pathMutex_);
  return socketPath_;
}

void SocketListener::removeSocketFile() {
  std::lock_guard lock(pathMutex_);
  if (socketPath_.empty()) return;
  ::unlink(socketPath_.c_str());
  socketPath_.clear();
}

void SocketListener::close() {
  removeSocketFile();
  Connection::close();
}

void SocketListener::read() {
  const int client = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    const int error = errno;
    platform::syslogf(LOG_ERR, "SocketListener::read: accept() failed [%d]", error);
    if (error == EMFILE || error == ENFILE) pauseAccepting();
    if (isTransientAcceptError(error)) return;
    const std::string path = socketPath();
    close();
    platform::fatal(
        platform::format("SocketListener::read: accept() failed [%d, %s]", error, path.c_str()));
  }
  const uid_t uid = peerUid(client);
  if (!hasRoomFor(uid)) {
    ::close(client);
    return;
  }
  if (const auto error = enableNonBlockingMode(client)) {
    platform::syslogf(LOG_ERR, "SocketListener::read: enableNonBlockingMode failed [%d]",
                      static_cast<int>(error->code));
    ::close(client);
    const std::string path = socketPath();
    close();
    platform::fatal(platform::format("SocketListener::read: enableNonBlockingMode failed [%d, %s]",
                                     static_cast<int>(error->code), path.c_str()));
  }
  platform::syslogLine(LOG_INFO, "Accepted new connection");
  if (auto connection = factory_(loop(), client)) {
    track(uid, connection);
    connection->resume();
  } else {
    ::close(client);
  }
}

bool SocketListener::hasRoomFor(uid_t uid) {
  if (uid == 0) return true;
  UserConnections& user = connectionsByUser_[uid];
  std::erase_if(user.open, [](const std::weak_ptr<Connection>& entry) {
    const auto connection = entry.lock();
    return !connection || connection->fd() < 0;
  });
  if (user.open.size() < maxConnectionsPerUser_) {
    user.refusalLogged = false;
    return true;
  }
  if (!user.refusalLogged) {
    platform::syslogf(LOG_ERR, "SocketListener: uid %u holds %zu connections, refusing more",
                      static_cast<unsigned>(uid), user.open.size());
    user.refusalLogged = true;
  }
  return false;
}

void SocketListener::track(uid_t uid, const std::shared_ptr<Connection>& connection) {
  if (uid != 0) connectionsByUser_[uid].open.push_back(connection);
}

void SocketListener::pauseAccepting() {
  if (paused_.exchange(true)) return;
  std::weak_ptr<SocketListener> weak =
      std::static_pointer_cast<SocketListener>(shared_from_this());
  clock_->scheduleAfter(kDescriptorShortagePause, [weak] {
    if (const auto listener = weak.lock()) {
      listener->paused_ = false;
      listener->loop().wakeup();
    }
  });
}

}  // namespace warrend
