/*
 * Opens or creates the lock file, then blocks in flock until it holds an exclusive lock; on
 * failure it keeps the errno in error_ and holds no descriptor.
 */
#include "platform/runtime/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace platform {

FileLock::FileLock(const std::string& lockPath, mode_t mode)
    : fd_(retryOnEintr([&] {
        return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
      })) {
  if (!fd_) {
    error_ = Error::posix(errno);
  } else if (retryOnEintr([&] { return ::flock(fd_.get(), LOCK_EX); }) != 0) {
    error_ = Error::posix(errno);
    fd_.reset();
  }
}

}  // namespace platform
