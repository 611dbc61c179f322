#include "platform/runtime/SharedFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Every refusal is an EPERM error whose description names the folder and the rule it broke.
Error refused(const std::string& path, const char* why) {
  Error error = Error::posix(EPERM);
  error.description = "folder '" + path + "' " + why;
  return error;
}

}  // namespace

// Decides whether a folder may hold this process's sockets. Each overload narrows to the last one,
// which judges the folder's stat info alone.
OptionalError checkSharedFolder(const std::string& path) {
  return checkSharedFolder(path, ::geteuid());
}

OptionalError checkSharedFolder(const std::string& path, uid_t user) {
  struct stat info {};
  // lstat reports a link itself, not its target, so a link to a folder fails the folder test
  // below.
  if (::lstat(path.c_str(), &info) != 0) return Error::posixCall("lstat", errno);
  return checkSharedFolder(info, path, user);
}

OptionalError checkSharedFolder(const struct stat& info, const std::string& path, uid_t user) {
  if (!S_ISDIR(info.st_mode)) return refused(path, "is not a folder");
  // Example: mode 01777 owned by root passes. 0777 without the sticky bit fails, and so does 0775,
  // where the group may write.
  if (info.st_uid != 0 && info.st_uid != user) return refused(path, "has another owner");
  const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersMayWrite && (info.st_mode & S_ISVTX) == 0) {
    return refused(path, "is open to other users without the sticky rule");
  }
  return std::nullopt;
}

}  // namespace platform
