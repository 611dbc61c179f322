/*
 * Checks that FileLock creates its lock file with the given mode, holds an exclusive flock only
 * while it lives, and reports a file it cannot create as an error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <optional>

#include "platform/runtime/FileLock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform {
namespace {

// Whether another holder could take the lock right now.
bool isFree(const std::string& path) {
  // A separate open gets its own open file description, so its non-blocking flock conflicts with
  // the held lock even in this process; the probe's own lock ends when probe goes away.
  const UniqueFd probe(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  return probe && ::flock(probe.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(FileLockTest, HoldsTheLockForItsLifetimeOnly) {
  testing::TemporaryDirectory dir;
  const std::string path = dir / "store.lock";
  // The optional lets the test end the lock's lifetime partway through.
  std::optional<FileLock> lock;
  lock.emplace(path, 0600);
  ASSERT_FALSE(lock->error());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(isFree(path));
  lock.reset();
  EXPECT_TRUE(isFree(path));
}

TEST(FileLockTest, LockFileThatCannotBeMadeIsAnError) {
  testing::TemporaryDirectory dir;
  // The parent folder does not exist, so creating the lock file fails with ENOENT.
  const FileLock lock(dir / "missing/store.lock", 0600);
  ASSERT_TRUE(lock.error());
  EXPECT_EQ(lock.error()->code, ENOENT);
}

}  // namespace
}  // namespace platform
