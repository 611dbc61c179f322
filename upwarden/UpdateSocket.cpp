#include "UpdateSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "SystemErrorLog.h"
#include "runtime/Format.h"
#include "runtime/Paths.h"
#include "runtime/SysLog.h"

namespace upwarden {
namespace {

constexpr mode_t kSocketMode = 0600;
static_assert(UpdateSocket::kPathLimit <= sizeof(sockaddr_un::sun_path),
              "every accepted path fits the address with its terminating zero");

platform::UniqueFd bindSocket(const std::string& path) {
  if (path.size() >= UpdateSocket::kPathLimit) {
    platform::syslogf(LOG_ERR, "sock_create_unix_socket: path '%s' too long.", path.c_str());
    return {};
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    logSystemError("sock_create_unix_socket: socket() failed. %s [%d]");
    return {};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    logSystemError("sock_create_unix_socket: bind() failed. %s [%d]");
    return {};
  }
  if (::chmod(path.c_str(), kSocketMode) != 0) {
    logSystemError("sock_create_unix_socket: chmod() failed. %s [%d]");
    return {};
  }
  return fd;
}

}  // namespace

std::string UpdateSocket::pathForUser(uid_t uid) {
  return platform::format("%s/%u.sock", platform::paths::resolve(kDirectory).c_str(),
                          static_cast<unsigned>(uid));
}

std::unique_ptr<UpdateSocket> UpdateSocket::create(const std::string& path) {
  platform::UniqueFd fd = bindSocket(path);
  if (!fd) {
    platform::syslogLine(LOG_ERR, "sock_create_unix_socket() failed.");
    ::unlink(path.c_str());
    return nullptr;
  }
  return std::unique_ptr<UpdateSocket>(new UpdateSocket(std::move(fd), path));
}

void UpdateSocket::closeAndRemove() {
  fd_.reset();
  ::unlink(path_.c_str());
}

}  // namespace upwarden
