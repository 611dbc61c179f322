#include "platform/runtime/LocalSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/runtime/ScopedUmask.h"

namespace platform {
namespace {

int socketKind(SocketType type) { return type == SocketType::stream ? SOCK_STREAM : SOCK_DGRAM; }

struct LocalAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of `path`, or the error `call` would have given for it. An empty path or
// one with a NUL inside would name an abstract or a different socket: refused.
Result<LocalAddress> localAddress(const std::string& path, const char* call) {
  if (path.size() > kMaxLocalSocketPathLength) return Error::posixCall(call, ENAMETOOLONG);
  if (path.empty() || path.find('\0') != std::string::npos) return Error::posixCall(call, EINVAL);
  LocalAddress local;
  local.address.sun_family = AF_UNIX;
  std::memcpy(local.address.sun_path, path.data(), path.size());
  local.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return local;
}

// Gives the mode to the socket file just bound at `path` where the mask left another.
OptionalError applyMode(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Error::posixCall("lstat", errno);
  if ((info.st_mode & 07777) == (mode & 07777)) return std::nullopt;
  // Whatever is at the path now is never followed if it is a link.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::posixCall("fchmodat", errno);
  }
  return std::nullopt;
}

}  // namespace

Result<UniqueFd> bindLocalSocket(const std::string& path, SocketType type, mode_t mode,
                                 int backlog) {
  auto address = localAddress(path, "bind");
  if (!address) return address.error();
  UniqueFd fd(::socket(AF_UNIX, socketKind(type) | SOCK_CLOEXEC, 0));
  if (!fd) return Error::posixCall("socket", errno);
  int bindError = 0;
  {
    // The file gets its mode as bind creates it, so it never exists with another.
    const ScopedUmask creationMask(static_cast<mode_t>(~mode & 0777));
    if (::bind(fd.get(), address.value().get(), address.value().length) != 0) bindError = errno;
  }
  if (bindError != 0) return Error::posixCall("bind", bindError);
  OptionalError error = applyMode(path, mode);
  if (!error && type == SocketType::stream && ::listen(fd.get(), backlog) != 0) {
    error = Error::posixCall("listen", errno);
  }
  if (error) {
    // The file is ours: a failed set-up leaves nothing behind to block the next one.
    ::unlink(path.c_str());
    return *std::move(error);
  }
  return fd;
}

OptionalError removeStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::nullopt : OptionalError(Error::posixCall("lstat", errno));
  }
  if (!S_ISSOCK(info.st_mode)) return Error::posixCall("unlink", EEXIST);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::posixCall("unlink", errno);
  return std::nullopt;
}

Result<UniqueFd> connectLocalSocket(const std::string& path, SocketType type, bool nonBlocking) {
  auto address = localAddress(path, "connect");
  if (!address) return address.error();
  UniqueFd fd(
      ::socket(AF_UNIX, socketKind(type) | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return Error::posixCall("socket", errno);
  // A local connection is made at once or not at all, so a retry after a signal starts
  // afresh.
  if (retryOnEintr([&] {
        return ::connect(fd.get(), address.value().get(), address.value().length);
      }) != 0) {
    return Error::posixCall("connect", errno);
  }
  return fd;
}

Result<UniqueFd> acceptConnection(int listeningFd, bool nonBlocking) {
  const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  UniqueFd fd(retryOnEintr([&] { return ::accept4(listeningFd, nullptr, nullptr, flags); }));
  if (!fd) return Error::posixCall("accept", errno);
  return fd;
}

Result<std::pair<UniqueFd, UniqueFd>> localSocketPair(SocketType type) {
  int fds[2];
  if (::socketpair(AF_UNIX, socketKind(type) | SOCK_CLOEXEC, 0, fds) != 0) {
    return Error::posixCall("socketpair", errno);
  }
  return std::pair(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

OptionalError setNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return Error::posixCall("fcntl", errno);
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) == -1)
    return Error::posixCall("fcntl", errno);
  return std::nullopt;
}

OptionalError setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1) return Error::posixCall("fcntl", errno);
  if ((flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
    return Error::posixCall("fcntl", errno);
  }
  return std::nullopt;
}

Result<UniqueFd> openDatagramSocket(bool nonBlocking) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return Error::posixCall("socket", errno);
  return fd;
}

OptionalError sendDatagram(int fd, const std::string& path, std::string_view bytes) {
  auto address = localAddress(path, "sendto");
  if (!address) return address.error();
  if (retryOnEintr([&] {
        return ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, address.value().get(),
                        address.value().length);
      }) == -1) {
    return Error::posixCall("sendto", errno);
  }
  return std::nullopt;
}

OptionalError setPassCredentials(int fd, bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &value, sizeof value) != 0) {
    return Error::posixCall("setsockopt", errno);
  }
  return std::nullopt;
}

Result<ReceivedDatagram> receiveDatagram(int fd, std::size_t maxBytes) {
  // Room for the credentials and a few passed descriptors; the system closes those
  // that do not fit.
  constexpr std::size_t kPassedDescriptors = 16;
  alignas(cmsghdr) char
      control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kPassedDescriptors)];
  ReceivedDatagram datagram;
  datagram.bytes.resize(maxBytes);
  iovec vector{datagram.bytes.data(), datagram.bytes.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = retryOnEintr([&] { return ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC); });
  if (received == -1) return Error::posixCall("recvmsg", errno);

  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    const std::size_t payload = header->cmsg_len - CMSG_LEN(0);
    if (header->cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      datagram.sender = SocketPeer{credentials.uid, credentials.gid, credentials.pid};
    } else if (header->cmsg_type == SCM_RIGHTS) {
      // Nobody asked for them: kept open they would only use up our descriptors.
      for (std::size_t offset = 0; offset + sizeof(int) <= payload; offset += sizeof(int)) {
        int passed = -1;
        std::memcpy(&passed, CMSG_DATA(header) + offset, sizeof passed);
        UniqueFd closing(passed);
      }
    }
  }
  if ((message.msg_flags & MSG_TRUNC) != 0) return Error::posixCall("recvmsg", EMSGSIZE);
  datagram.bytes.resize(static_cast<std::size_t>(received));
  return datagram;
}

Result<SocketPeer> socketPeer(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return Error::posixCall("getsockopt", errno);
  }
  if (size != sizeof credentials) return Error::posixCall("getsockopt", EINVAL);
  return SocketPeer{credentials.uid, credentials.gid, credentials.pid};
}

Result<std::vector<gid_t>> socketPeerGroups(int fd) {
  std::vector<gid_t> groups(16);
  for (;;) {
    auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      return groups;
    }
    // ERANGE: the buffer was too small and `size` now says how large it must be.
    if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) {
      return Error::posixCall("getsockopt", errno);
    }
    groups.resize(size / sizeof(gid_t) + 1);
  }
}

}  // namespace platform
