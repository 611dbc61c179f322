/*
 * Checks that AgentFolders::prepare, given a pid, leaves the product folder, its config and run
 * folders at owner-only permissions and writes the pid into the run folder's pid file, and that a
 * file blocking the product folder makes it quietly do nothing. Each test runs under a temporary
 * root with its own home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/app/AgentFolders.h"

namespace quillet::app {
namespace {

mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masking with 07777 drops the file type bits, so a folder at rwx------ compares as exactly
  // 0700.
  return info.st_mode & 07777;
}

class AgentFoldersTest : public ::testing::Test {
 protected:
  std::string product() const { return root_.home() + "/Library/Application Support/VyrTulnet"; }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
};

TEST_F(AgentFoldersTest, MakesTheFoldersClosedAndWritesThePid) {
  // Made at 0755 beforehand, so the test sees prepare narrow an existing folder.
  std::filesystem::create_directories(product() + "/config");
  ::chmod((product() + "/config").c_str(), 0755);

  AgentFolders::prepare(4321);

  EXPECT_EQ(permissions(product()), 0700u);
  EXPECT_EQ(permissions(product() + "/config"), 0700u);
  EXPECT_EQ(permissions(product() + "/run"), 0700u);
  std::ifstream pid(product() + "/run/korvelhalcyrahelper.pid", std::ios::binary);
  // No newline follows the pid: 4321 reads back as exactly "4321".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pid), {}), "4321");

  // A later start replaces the pid and makes no config folder of its own.
  std::filesystem::remove_all(product() + "/config");
  AgentFolders::prepare(99);
  std::ifstream again(product() + "/run/korvelhalcyrahelper.pid", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "99");
  EXPECT_FALSE(std::filesystem::exists(product() + "/config"));
}

TEST_F(AgentFoldersTest, FailuresAreSkipped) {
  // A file where the product folder should be: nothing can be made, and nothing fails.
  std::filesystem::create_directories(root_.home() + "/Library/Application Support");
  std::ofstream(product()) << "in the way";
  AgentFolders::prepare(4321);
  // Prepare left the blocking file as it was.
  EXPECT_TRUE(std::filesystem::is_regular_file(product()));
}

}  // namespace
}  // namespace quillet::app
