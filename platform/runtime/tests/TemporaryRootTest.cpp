/*
 * Tests TemporaryRoot. While alive, it makes a temporary folder the root that paths::root() and
 * paths::resolve() use, and sets VYRTULNET_ROOT for child processes. Roots nest: each one's
 * destructor restores the root and variable that were in force before it and removes its folder.
 * With withHome it also makes a home folder inside the root and points HOME there, so paths
 * starting with ~ resolve inside the root.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/runtime/Paths.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace {

// Gives the variable's value, or nothing when it is unset, so unset and empty can be told apart.
std::optional<std::string> variable(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// stat follows links, so a link to a folder also counts as a folder.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(TemporaryRootTest, SetsTheRootForThisProcessAndItsChildrenAndGivesBothBack) {
  const std::string processRoot = platform::paths::root();
  // Unsets the variable for this test and restores it at the end. The check that the outer root
  // leaves it unset then starts from a known state.
  const platform::testing::ScopedEnvironment outerVariable("VYRTULNET_ROOT", std::nullopt);
  const std::optional<std::string> home = variable("HOME");
  std::string outerPath;
  std::string innerPath;
  {
    const platform::testing::TemporaryRoot outer;
    outerPath = outer.path();
    ASSERT_TRUE(isFolder(outerPath));
    EXPECT_EQ(platform::paths::root(), outerPath);
    EXPECT_EQ(variable("VYRTULNET_ROOT"), outerPath);
    EXPECT_EQ(platform::paths::resolve("/etc/pf.conf"), outerPath + "/etc/pf.conf");
    EXPECT_EQ(outer.resolve("/etc/pf.conf"), outerPath + "/etc/pf.conf");
    // Without withHome there is no home, and home() is empty.
    EXPECT_EQ(outer.home(), "");
    {
      const platform::testing::TemporaryRoot inner;
      innerPath = inner.path();
      EXPECT_NE(innerPath, outerPath);
      EXPECT_EQ(platform::paths::root(), innerPath);
      EXPECT_EQ(variable("VYRTULNET_ROOT"), innerPath);
    }
    EXPECT_FALSE(isFolder(innerPath));
    EXPECT_EQ(platform::paths::root(), outerPath);
    EXPECT_EQ(variable("VYRTULNET_ROOT"), outerPath);
  }
  EXPECT_FALSE(isFolder(outerPath));
  EXPECT_EQ(variable("VYRTULNET_ROOT"), std::nullopt);
  EXPECT_EQ(platform::paths::root(), processRoot);
  // A root made without a home leaves HOME as it was.
  EXPECT_EQ(variable("HOME"), home);
}

TEST(TemporaryRootTest, WithHomeTildePathsResolveInsideTheRootUntilItEnds) {
  const std::optional<std::string> home = variable("HOME");
  {
    const platform::testing::TemporaryRoot root({.withHome = true});
    EXPECT_EQ(root.home(), root.path() + "/home");
    EXPECT_EQ(root / "home", root.home());
    EXPECT_EQ(variable("HOME"), root.home());
    EXPECT_EQ(platform::paths::resolve("~/Library/x.plist"), root.home() + "/Library/x.plist");
    EXPECT_EQ(root.resolve("~/Library/x.plist"), root.home() + "/Library/x.plist");
  }
  EXPECT_EQ(variable("HOME"), home);
}

}  // namespace
