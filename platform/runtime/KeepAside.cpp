#include "platform/runtime/KeepAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Renames `from` to `to` unless `to` exists; errno set on failure (EEXIST when it does).
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename without replacing: a link is never made over
  // another file either. A folder cannot be linked, and stays.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

Result<std::string> keepAside(const std::string& path, std::string_view suffix, int maxCopies) {
  for (int copy = 1; copy <= maxCopies; ++copy) {
    std::string kept = path;
    kept += suffix;
    if (copy > 1) kept += "." + std::to_string(copy);
    if (renameWithoutReplacing(path, kept)) return kept;
    if (errno != EEXIST) return Error::posix(errno);
  }
  return Error::posix(EEXIST);
}

}  // namespace platform
