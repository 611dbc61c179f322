/*
 * Builds the lock file's path, the cache path plus ".lock", and opens a platform::FileLock on it
 * with mode 0600. With kMake, the folders above the cache are made first with mode 0755.
 */
#include "pemmit-send/CacheLock.h"

#include <sys/types.h>

#include <cstdint>

#include "pemmit-send/SystemInfo.h"

namespace pemmit {
namespace {

constexpr std::uint16_t kFolderMode = 0755;
constexpr mode_t kLockMode = 0600;

std::string lockPathOf(const std::string& cachePath, CacheLock::Folders folders) {
  if (folders == CacheLock::Folders::kMake) mkpath(cachePath, kFolderMode);
  return cachePath + ".lock";
}

}  // namespace

CacheLock::CacheLock(const std::string& cachePath, Folders folders)
    : lock_(lockPathOf(cachePath, folders), kLockMode) {}

}  // namespace pemmit
