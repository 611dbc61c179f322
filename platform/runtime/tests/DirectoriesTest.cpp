/*
 * These tests cover creating folder chains. createDirectories makes every missing folder on a path
 * with the given mode and leaves existing ones as they are. createParentDirectories does the same
 * for the folder above a file path. Both return an error value that is empty on success and
 * carries ENOTDIR when a file stands where a folder is needed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/runtime/Directories.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/ScopedUmask.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

std::optional<mode_t> folderMode(const std::string& path) {
  struct stat info {};
  // Uses lstat, so a symlink to a folder does not count as a folder, and keeps only the permission
  // and special bits.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return info.st_mode & 07777;
}

TEST(DirectoriesTest, MakesEveryMissingFolderWithItsModeAndLeavesExistingOnes) {
  platform::testing::TemporaryDirectory folder;
  // A fixed umask keeps the expected modes independent of the run's own mask; neither 0700 nor
  // 0755 loses bits under 022.
  const platform::ScopedUmask mask(022);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0751), 0);
  ASSERT_FALSE(platform::createDirectories(folder / "a/b/c", 0700));
  EXPECT_EQ(folderMode(folder / "a"), 0700u);
  EXPECT_EQ(folderMode(folder / "a/b/c"), 0700u);
  EXPECT_EQ(folderMode(folder.path()), 0751u);
  // Again: nothing to do.
  EXPECT_FALSE(platform::createDirectories(folder / "a/b/c", 0755));
  EXPECT_EQ(folderMode(folder / "a/b/c"), 0700u);

  ASSERT_FALSE(platform::createParentDirectories(folder / "x/y/file.plist", 0755));
  EXPECT_EQ(folderMode(folder / "x/y"), 0755u);
  EXPECT_EQ(folderMode(folder / "x/y/file.plist"), std::nullopt);
  // A bare name, or a name directly under the root, has no parent to create and succeeds.
  EXPECT_FALSE(platform::createParentDirectories("bare-name", 0755));
  EXPECT_FALSE(platform::createParentDirectories("/bare-name", 0755));
}

TEST(DirectoriesTest, AFileInTheWayIsAnError) {
  platform::testing::TemporaryDirectory folder;
  ASSERT_FALSE(platform::appendToFile(folder / "file", "x", 0600));
  // A file at the path itself and a file partway along it both give ENOTDIR.
  for (const std::string& path : {folder / "file", folder / "file/below"}) {
    auto error = platform::createDirectories(path, 0755);
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->code, ENOTDIR) << path;
  }
  auto error = platform::createParentDirectories(folder / "file/below/name", 0755);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOTDIR);
}

}  // namespace
