#include "runtime/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

class PathsTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("VYRTULNET_ROOT"); }
};

TEST_F(PathsTest, ResolvesProductPathsUnderTheRootPrefix) {
  struct Case {
    const char* root;  // nullptr: unset
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "/Library/Application Support/VyrTulnet/run/service.sock",
       "/Library/Application Support/VyrTulnet/run/service.sock"},
      {"/", "/etc/pf.conf", "/etc/pf.conf"},
      {"", "/etc/pf.conf", "/etc/pf.conf"},
      {"/tmp/demo", "/etc/pf.conf", "/tmp/demo/etc/pf.conf"},
      {"/tmp/demo/", "/etc/pf.conf", "/tmp/demo/etc/pf.conf"},
      {"/tmp/demo", "relative/file", "relative/file"},
  };
  for (const Case& c : cases) {
    if (c.root) {
      ::setenv("VYRTULNET_ROOT", c.root, 1);
    } else {
      ::unsetenv("VYRTULNET_ROOT");
    }
    EXPECT_EQ(platform::paths::resolve(c.path), c.expected) << (c.root ? c.root : "(unset)");
  }
}

TEST_F(PathsTest, TildePathsResolveUnderHomeNotTheRoot) {
  ::setenv("VYRTULNET_ROOT", "/tmp/demo", 1);
  const char* home = ::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(platform::paths::resolve("~/Library/x.plist"), std::string(home) + "/Library/x.plist");
}

}  // namespace
