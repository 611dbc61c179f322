#include "warrend/SocketListener.h"

#include <cerrno>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/SysLog.h"
#include "warrend/ConnectionLoop.h"

namespace warrend {
namespace {

[[noreturn]] void failSetUp(const std::string& text) {
  platform::syslogLine(LOG_ERR, text);
  platform::fatal(text);
}

// The log line for a failed set-up step of the socket at `path`.
std::string setUpFailure(const platform::Error& error, const char* path) {
  const std::string call = platform::failedCall(error);
  const int number = static_cast<int>(error.code);
  if (call == "socket") {
    return platform::format("sockCreateUnixSocket: socket() failed. [%s, %d]", path, number);
  }
  if (call == "bind") {
    return platform::format("sockCreateUnixSocket: bind() failed. [%s, %d]", path, number);
  }
  // Giving the file its mode: looking at what bind() made, then changing it.
  return platform::format("sockCreateUnixSocket: chmod() failed. [%s, %d]", path, number);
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
  const auto peer = platform::socketPeer(client);
  return peer ? peer.value().uid : static_cast<uid_t>(-1);
}

}  // namespace

std::shared_ptr<SocketListener> SocketListener::create(ConnectionLoop& loop,
                                                       const std::string& socketPath, mode_t mode,
                                                       ConnectionFactory factory,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       std::size_t maxConnectionsPerUser) {
  const char* path = socketPath.c_str();
  // Whatever an earlier run left at the path goes, socket or not: the folder is the
  // daemon's own.
  platform::removeFile(socketPath);
  if (socketPath.size() > kMaxPathLength) {
    failSetUp(platform::format("sockCreateUnixSocket: path '%s' too long.", path));
  }
  auto bound = platform::bindLocalSocket(socketPath, platform::SocketType::stream, mode, kBacklog);
  if (!bound) {
    const platform::Error& error = bound.error();
    if (platform::failedCall(error) == "listen") {
      // The socket file was removed with the failed socket.
      platform::syslogLine(LOG_ERR, "listen() failed.");
      platform::fatal(platform::format("SocketListener::listen() failed [%d, %s]",
                                       static_cast<int>(error.code), path));
    }
    failSetUp(setUpFailure(error, path));
  }
  platform::UniqueFd fd = bound.take();
  if (const auto error = enableNonBlockingMode(fd.get())) {
    platform::removeFile(socketPath);
    failSetUp(platform::format("sockCreateUnixSocket: sockSetUnblockMode() failed. [%s, %s]", path,
                               error->description.c_str()));
  }
  return std::shared_ptr<SocketListener>(new SocketListener(
      loop, fd.release(), socketPath, std::move(factory), std::move(clock), maxConnectionsPerUser));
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
  platform::removeFile(socketPath_);
  socketPath_.clear();
}

void SocketListener::close() {
  removeSocketFile();
  Connection::close();
}

void SocketListener::read() {
  // Non-blocking from the start, so a slow client never holds up the loop.
  auto accepted = platform::acceptConnection(fd(), /*nonBlocking=*/true);
  if (!accepted) {
    const int error = static_cast<int>(accepted.error().code);
    platform::syslogf(LOG_ERR, "SocketListener::read: accept() failed [%d]", error);
    if (error == EMFILE || error == ENFILE) pauseAccepting();
    if (isTransientAcceptError(error)) return;
    const std::string path = socketPath();
    close();
    platform::fatal(
        platform::format("SocketListener::read: accept() failed [%d, %s]", error, path.c_str()));
  }
  platform::UniqueFd client = accepted.take();
  const uid_t uid = peerUid(client.get());
  if (!hasRoomFor(uid)) return;
  platform::syslogLine(LOG_INFO, "Accepted new connection");
  if (auto connection = factory_(loop(), client.get())) {
    // The participant owns the descriptor now.
    client.release();
    track(uid, connection);
    connection->resume();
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
  std::weak_ptr<SocketListener> weak = std::static_pointer_cast<SocketListener>(shared_from_this());
  clock_->scheduleAfter(kDescriptorShortagePause, [weak] {
    if (const auto listener = weak.lock()) {
      listener->paused_ = false;
      listener->loop().wakeup();
    }
  });
}

}  // namespace warrend
