#pragma once

#include <sys/types.h>

#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"

namespace platform {

// An exclusive advisory lock on a lock file, held while the object lives. It keeps the
// read-modify-write cycles of processes sharing a file apart; the file itself is
// replaced by a rename on every write, so it cannot carry the lock.
class FileLock {
 public:
  // Waits for the lock, making the lock file with `mode` when missing.
  FileLock(const std::string& lockPath, mode_t mode);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Why the lock is not held; nothing when it is.
  const OptionalError& error() const { return error_; }

 private:
  UniqueFd fd_;
  OptionalError error_;
};

}  // namespace platform
