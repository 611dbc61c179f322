/*
 * Tests platform::removeFolderWithin, which removes a named folder tree inside a parent folder and
 * answers removed, missing or failed. The fixture counts calls to its callback in announced_. The
 * callback comes once for an existing entry even when removal then fails. It does not come for a
 * missing name or one that is empty, "..", or made of several components. Links inside the tree
 * are removed without being followed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/RemoveFolder.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderRemoval;

class RemoveFolderTest : public ::testing::Test {
 protected:
  RemoveFolderTest() {
    // A folder outside the parent that links inside it point to. Its file surviving proves removal
    // never follows a link.
    fs::create_directories(outside_ / "kept");
    std::ofstream(outside_ / "kept/file") << "x";
  }
  // Removes `name` from the parent folder and tells whether the announcement came.
  FolderRemoval remove(const std::string& name) {
    // Reset before each call, so the count belongs to this call alone. The lambda captures this,
    // so the fixture must outlive the call.
    announced_ = 0;
    return platform::removeFolderWithin(parent_.path(), name, [this] { ++announced_; });
  }

  platform::testing::TemporaryDirectory parent_;
  platform::testing::TemporaryDirectory outside_;
  int announced_ = 0;
};

TEST_F(RemoveFolderTest, RemovesTheTreeAndTheLinksInItNotWhatTheyPointTo) {
  fs::create_directories(parent_ / "group/a/b");
  std::ofstream(parent_ / "group/a/b/file") << "x";
  std::ofstream(parent_ / "group/top") << "x";
  fs::create_directory_symlink(outside_ / "kept", parent_ / "group/a/link");

  EXPECT_EQ(remove("group"), FolderRemoval::removed);
  EXPECT_EQ(announced_, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent_ / "group")));
  EXPECT_TRUE(fs::exists(outside_ / "kept/file"));
}

TEST_F(RemoveFolderTest, RefusesWhatIsNotOnePlainFolderAndKnowsWhatIsMissing) {
  fs::create_directory_symlink(outside_ / "kept", parent_ / "linked");
  std::ofstream(parent_ / "file") << "x";
  struct Case {
    const char* name;
    FolderRemoval result;
    int announced;
  };
  const Case cases[] = {
      {"missing", FolderRemoval::missing, 0},
      {"linked", FolderRemoval::failed, 1},  // a link in the folder's place stays
      {"file", FolderRemoval::failed, 1},
      {"..", FolderRemoval::failed, 0},
      {"", FolderRemoval::failed, 0},
      {"kept/../kept", FolderRemoval::failed, 0},
  };
  for (const auto& c : cases) {
    // Labels every failure inside the loop with the case's name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove(c.name), c.result);
    EXPECT_EQ(announced_, c.announced);
  }
  // After all cases, the link in the folder's place, the file it reaches and the plain file all
  // remain.
  EXPECT_TRUE(fs::exists(fs::symlink_status(parent_ / "linked")));
  EXPECT_TRUE(fs::exists(outside_ / "kept/file"));
  EXPECT_TRUE(fs::exists(parent_ / "file"));
}

}  // namespace
