#include "upwarden/UpdateSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/SysLog.h"
#include "upwarden/SystemErrorLog.h"

namespace upwarden {
namespace {

constexpr mode_t kSocketMode = 0600;
// Peers wait here while the script of the one before them runs.
constexpr int kBacklog = 1;
static_assert(UpdateSocket::kPathLimit - 1 <= platform::kMaxLocalSocketPathLength,
              "every accepted path fits the address");

// The line logged for the step of binding that failed.
const char* failureFormat(const std::string& call) {
  if (call == "socket") return "sock_create_unix_socket: socket() failed. %s [%d]";
  if (call == "bind") return "sock_create_unix_socket: bind() failed. %s [%d]";
  if (call == "listen") return "listen() failed. %s [%d]";
  // Giving the file its mode: looking at it, then changing it.
  return "sock_create_unix_socket: chmod() failed. %s [%d]";
}

// Set-up failure: the file at the path is removed, whatever it is.
std::unique_ptr<UpdateSocket> failSetUp(const std::string& path) {
  platform::syslogLine(LOG_ERR, "sock_create_unix_socket() failed.");
  platform::removeFile(path);
  return nullptr;
}

// Every user's socket lives in the one folder, so the folder may be open to all of
// them, but then only with the sticky rule, under which nobody but an entry's owner and
// the folder's owner may remove or rename an entry: once bound, our socket can be
// swapped neither for another user's socket nor for a link, and a name planted at our
// path beforehand cannot be removed by us and fails the bind. A folder of another user,
// or one open without that rule, allows all of this; a link in the folder's place can
// be repointed. A folder that cannot be looked at is left to the bind, which fails on
// it as well.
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
  if (path.size() >= kPathLimit) {
    platform::syslogf(LOG_ERR, "sock_create_unix_socket: path '%s' too long.", path.c_str());
    return failSetUp(path);
  }
  // Whatever was left at the path goes first: the bind would fail on it.
  platform::removeFile(path);
  auto socket =
      platform::bindLocalSocket(path, platform::SocketType::stream, kSocketMode, kBacklog);
  if (!socket) {
    const std::string call = platform::failedCall(socket.error());
    logSystemError(failureFormat(call), socket.error());
    if (call == "listen") {
      // Listening belongs to serving: its failure ends the agent without the set-up line.
      platform::removeFile(path);
      return nullptr;
    }
    return failSetUp(path);
  }
  return std::unique_ptr<UpdateSocket>(new UpdateSocket(socket.take(), path));
}

void UpdateSocket::closeAndRemove() {
  fd_.reset();
  platform::removeFile(path_);
}

}  // namespace upwarden
