/*
 * checkToolOwnership accepts an absolute tool path only if the tool and every folder from its
 * parent up to "/" pass checkEntry. An entry passes if it has the right type, its owner is root or
 * in the given set, and it has no group or other write bit, unless it is a root-owned sticky
 * folder. The walk stops at the first failing entry and answers its error. Refusals are EPERM,
 * with the path and the reason in the description.
 */
#include "platform/privileged/ToolOwnership.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

Error refused(const std::string& path, const char* why) {
  Error error = Error::posix(EPERM);
  error.description = path + " " + why;
  return error;
}

OptionalError checkEntry(const std::string& path, bool isTool,
                         const std::set<uid_t>& trustedOwners) {
  struct stat status {};
  // lstat does not follow symbolic links, so a link in place of the tool or a folder fails the
  // type check.
  if (::lstat(path.c_str(), &status) != 0) {
    const int error = errno;
    Error failure = Error::posixCall("lstat", error);
    failure.description = path + ": " + failure.description;
    return failure;
  }
  if (isTool ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode)) {
    return refused(path, isTool ? "is not a regular file" : "is not a folder");
  }
  // count() is zero when the entry's owner is not in the owner set.
  if (trustedOwners.count(status.st_uid) == 0) return refused(path, "has an untrusted owner");
  const bool writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // A root-owned folder with the sticky bit may be writable by others; the exemption never applies
  // to the tool itself.
  const bool rootSticky = !isTool && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
  if (writableByOthers && !rootSticky) return refused(path, "is writable by group or others");
  return std::nullopt;
}

}  // namespace

OptionalError checkToolOwnership(const std::string& toolPath,
                                 const std::set<uid_t>& trustedOwners) {
  // A relative or empty path is refused with EINVAL before anything is looked up.
  if (toolPath.empty() || toolPath.front() != '/') return Error::posix(EINVAL);
  // Root owns the system's folders above any tool, whoever else the caller trusts.
  std::set<uid_t> owners = trustedOwners;
  owners.insert(0);
  if (auto error = checkEntry(toolPath, true, owners)) return error;
  std::string folder = toolPath;
  // For example, "/opt/bin/tool" checks "/opt/bin", then "/opt", then "/". When the last slash is
  // at index 0, "/opt" becomes "/".
  while (folder != "/") {
    const auto slash = folder.find_last_of('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    if (auto error = checkEntry(folder, false, owners)) return error;
  }
  return std::nullopt;
}

}  // namespace platform
