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

// Every user's socket lives in the one folder, so the folder may be open to all of
// them, but then only with the sticky rule, under which nobody but an entry's owner and
// the folder's owner may remove or rename an entry: once bound, our socket can be
// swapped neither for another user's socket nor for a link that the chmod after the
// bind would follow, and a name planted at our path beforehand cannot be removed by us
// and fails the bind. A folder of another user, or one open without that rule, allows
// all of this; a link in the folder's place can be repointed. A folder that cannot be
// looked at is left to the bind, which fails on it as well.
bool folderIsSafe(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return true;
  if (!S_ISDIR(info.st_mode)) {
    platform::syslogf(LOG_ERR, "sock_create_unix_socket: '%s' is not a folder.", folder.c_str());
    return false;
  }
  const bool ownerTrusted = info.st_uid == ::geteuid() || info.st_uid == 0;
  const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!ownerTrusted || (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
    platform::syslogf(LOG_ERR, "sock_create_unix_socket: folder '%s' is open to other users.",
                      folder.c_str());
    return false;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string UpdateSocket::pathForUser(uid_t uid) {
  return platform::format("%s/%u.sock", platform::paths::resolve(kDirectory).c_str(),
                          static_cast<unsigned>(uid));
}

std::unique_ptr<UpdateSocket> UpdateSocket::create(const std::string& path) {
  if (!folderIsSafe(folderOf(path))) {
    // Nothing is removed in a folder that is not ours to trust.
    platform::syslogLine(LOG_ERR, "sock_create_unix_socket() failed.");
    return nullptr;
  }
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
