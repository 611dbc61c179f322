/*
 * Tests platform::removeFile. It unlinks a link without touching its target, removes a file, and
 * counts an already missing path as success. It refuses a directory with EISDIR, naming unlink as
 * the failed call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

TEST(RemoveFileTest, RemovesAnythingButAFolderAndNothingIsNoFailure) {
  const platform::testing::TemporaryDirectory folder;
  const std::string file = folder / "file";
  const std::string link = folder / "link";
  std::ofstream(file) << "x";
  fs::create_symlink(file, link);

  EXPECT_FALSE(platform::removeFile(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(file)) << "a link goes, not what it points to";
  EXPECT_FALSE(platform::removeFile(file));
  EXPECT_FALSE(fs::exists(file));
  // The same path again, now gone, still gives no error.
  EXPECT_FALSE(platform::removeFile(file));

  fs::create_directory(folder / "inside");
  const auto error = platform::removeFile(folder / "inside");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EISDIR);
  // failedCall tells which system call the error came from.
  EXPECT_EQ(platform::failedCall(*error), "unlink");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

}  // namespace
