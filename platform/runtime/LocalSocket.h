#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"

namespace platform {

// Local (AF_UNIX) sockets. Every descriptor made here is close-on-exec. Every error is
// an Error::posixCall naming the failing system call, with the errno as its code, so
// callers can write their own log lines.

enum class SocketType { stream, datagram };

// The longest path a local socket address holds (its terminating NUL excluded).
inline constexpr std::size_t kMaxLocalSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;

// A socket bound to `path`, which must not exist yet (see removeStaleSocket). A path
// longer than kMaxLocalSocketPathLength is refused with ENAMETOOLONG before anything
// is created. The socket file is made with `mode`: the file-creation mask is held at
// ~mode while bind() creates it (see ScopedUmask: only while no other thread creates
// files), and a mode that still differs (a folder's default access list) is set on the
// file without following a link. Stream sockets also listen() with `backlog`.
Result<UniqueFd> bindLocalSocket(const std::string& path, SocketType type, mode_t mode,
                                 int backlog = SOMAXCONN);

// Removes a socket file left at `path` by an earlier run. Succeeds when nothing is
// there; anything that is not a socket (a file, a folder, a link) is left in place and
// reported as EEXIST.
OptionalError removeStaleSocket(const std::string& path);

// A socket connected to the one bound at `path` (same length rule as binding). With
// `nonBlocking` the socket is non-blocking from the start; a connection that cannot be
// made at once (EAGAIN: the listener's backlog is full) is then a failure.
Result<UniqueFd> connectLocalSocket(const std::string& path, SocketType type,
                                    bool nonBlocking = false);

// The next pending connection on a listening socket, retried on EINTR. EAGAIN means
// none is pending on a non-blocking listener.
Result<UniqueFd> acceptConnection(int listeningFd, bool nonBlocking = true);

// Two connected local sockets.
Result<std::pair<UniqueFd, UniqueFd>> localSocketPair(SocketType type);

OptionalError setNonBlocking(int fd, bool on = true);
OptionalError setCloseOnExec(int fd);

// Who is at the other end of a connected local socket, as the system recorded it
// when the connection was made (not what the peer claims).
struct SocketPeer {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
};
Result<SocketPeer> socketPeer(int fd);
// The peer's supplementary groups at connection time.
Result<std::vector<gid_t>> socketPeerGroups(int fd);

// Datagrams between sockets that are not connected to each other.

// An unbound datagram socket to send from (sendDatagram).
Result<UniqueFd> openDatagramSocket(bool nonBlocking = false);

// Sends `bytes` as one datagram to the socket bound at `path` (same length rule as
// binding), retried on EINTR. Where nothing is bound at `path` any more it fails with
// ECONNREFUSED (ENOENT where no file is left); from a non-blocking socket, a receiver
// whose queue is full is EAGAIN.
OptionalError sendDatagram(int fd, const std::string& path, std::string_view bytes);

// Has the system attach to every datagram `fd` receives the credentials of the process
// that sent it (SO_PASSCRED).
OptionalError setPassCredentials(int fd, bool on = true);

struct ReceivedDatagram {
  std::string bytes;
  // Who sent it, as the system recorded it (not what the sender claims); nothing
  // unless the receiving socket passes credentials.
  std::optional<SocketPeer> sender;
};
// The next datagram, retried on EINTR. One longer than `maxBytes` is taken from the
// queue and reported as EMSGSIZE; EAGAIN means none is waiting on a non-blocking socket.
// Descriptors that a sender passed along are closed unused.
Result<ReceivedDatagram> receiveDatagram(int fd, std::size_t maxBytes);

}  // namespace platform
