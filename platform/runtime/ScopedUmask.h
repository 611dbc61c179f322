#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// Holds the process's file-creation mask for one scope, so that what is created there
// gets its mode as it is made. The mask is shared by every thread: use this only while
// no other thread creates files (at start-up).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  const mode_t previous_;
};

}  // namespace platform
