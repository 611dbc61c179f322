#include "platform/distnotify/UserFolderIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_map>

#include "platform/distnotify/UserFolder.h"
#include "platform/runtime/Errno.h"

namespace platform {
namespace {

// A change that fell in the same tick of the file system's clock as the listing would
// leave the modification time as it was: a listing is kept only when the folder had not
// changed for this long before it began (a second: the coarsest time stamps).
constexpr time_t kSettledSeconds = 1;

bool operator==(const timespec& left, const timespec& right) {
  return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

Result<std::vector<UserFolderIndex::Entry>> UserFolderIndex::entries(int sharedFolder,
                                                                     std::size_t maxPerUser) {
  std::lock_guard lock(mutex_);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat folder {};
  if (::fstat(sharedFolder, &folder) != 0) return Error::posixCall("fstat", errno);
  if (valid_ && folder.st_dev == device_ && folder.st_ino == inode_ &&
      folder.st_mtim == modified_) {
    return entries_;
  }

  const int own =
      retryOnEintr([&] { return ::openat(sharedFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (own == -1) return Error::posixCall("openat", errno);
  const std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(own));
  if (!listing) {
    ::close(own);
    return Error::posixCall("fdopendir", errno);
  }
  ++listings_;
  valid_ = false;
  entries_.clear();
  // Only users with a folder of their own are counted, so the map stays as small as the
  // number of users.
  std::unordered_map<uid_t, std::size_t> perUser;
  while (const dirent* entry = ::readdir(listing.get())) {
    // No look at what the listing says is no folder, nor at names of no user's form.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    const auto user = UserFolder::userOfName(entry->d_name);
    if (!user) continue;
    const auto counted = perUser.find(*user);
    if (counted != perUser.end() && counted->second == maxPerUser) continue;
    struct stat info {};
    if (::fstatat(sharedFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (UserFolder::standingOf(info, *user) == UserFolder::Standing::foreign) continue;
    ++perUser[*user];
    entries_.push_back({entry->d_name, *user});
  }
  device_ = folder.st_dev;
  inode_ = folder.st_ino;
  modified_ = folder.st_mtim;
  valid_ = folder.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
  return entries_;
}

std::size_t UserFolderIndex::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

}  // namespace platform
