#pragma once

#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/FileLock.h"

namespace pemmit {

// Keeps runs of the tool that share a cache file apart. Each change to the cache loads
// it, changes it and saves or removes it, with a send in between at times: two runs at
// once would save over each other's events or send the same events twice. While one run
// holds the lock of a cache, every other run waits for it. The lock is a file of its own
// beside the cache ("<cache>.lock"), since the cache is replaced by a rename on every save.
class CacheLock {
 public:
  enum class Folders {
    // The folders above the cache are made first, as a save makes them.
    kMake,
    // A missing folder fails the lock with ENOENT: there is no cache either.
    kExisting,
  };

  // Waits for the lock of the cache at `cachePath`; held until destroyed.
  CacheLock(const std::string& cachePath, Folders folders);
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

  bool held() const { return !lock_.error(); }
  // Why the lock is not held; nothing when it is.
  const platform::OptionalError& error() const { return lock_.error(); }

 private:
  platform::FileLock lock_;
};

}  // namespace pemmit
