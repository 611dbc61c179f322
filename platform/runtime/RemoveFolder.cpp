/*
 * Removes a named folder and everything in it, working through open folder descriptors rather than
 * joined paths. Every open of a folder uses O_NOFOLLOW and O_DIRECTORY, so a link swapped into any
 * folder's place fails to open instead of being followed. Failures inside the tree do not stop the
 * walk; they only turn the result into failed.
 */
#include "platform/runtime/RemoveFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/Errno.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes everything in the open folder `folder`. Each entry is unlinked as it is; only
// what unlink refuses as a folder is entered.
bool removeContents(int folder) {
  // The list gets its own descriptor because closedir closes the one it was given, and `folder`
  // stays in use for unlinkat.
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Anything unlink accepts is removed at once, including links, which are never entered.
    if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
    // unlink refuses a folder with EISDIR on Linux and EPERM on other POSIX systems; only those
    // errors lead to recursion.
    if (errno != EISDIR && errno != EPERM) {
      removed = false;
      continue;
    }
    const UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
    if (!child.valid() || !removeContents(child.get()) ||
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
      removed = false;
    }
  }
  ::closedir(list);
  return removed;
}

bool isPlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

FolderRemoval removeFolderWithin(const std::string& parent, const std::string& name,
                                 const std::function<void()>& beforeRemoving) {
  // A name with a slash, "." or ".." could reach outside `parent`, so it is refused.
  if (!isPlainComponent(name)) return FolderRemoval::failed;
  const auto announce = [&] {
    if (beforeRemoving) beforeRemoving();
  };
  const UniqueFd root(::open(parent.c_str(), kFolderFlags));
  struct stat info {};
  if (!root.valid() || ::fstatat(root.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing parent or entry reports missing without running the callback.
    if (errno == ENOENT) return FolderRemoval::missing;
    announce();
    return FolderRemoval::failed;
  }
  // The callback runs once the entry is known to exist, before anything is removed, and also when
  // the entry turns out not to be a folder.
  announce();
  // A link in the folder's place may point anywhere: it is not the folder.
  if (!S_ISDIR(info.st_mode)) return FolderRemoval::failed;
  const UniqueFd folder(::openat(root.get(), name.c_str(), kFolderFlags));
  if (!folder.valid() || !removeContents(folder.get()) ||
      ::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    return FolderRemoval::failed;
  }
  return FolderRemoval::removed;
}

}  // namespace platform
