/*
 * Tests paths::resolve and paths::root. An absolute path gets the root from VYRTULNET_ROOT as a
 * prefix, and a relative path is left alone. A leading tilde expands under HOME, and a
 * TemporaryRoot overrides the variable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/runtime/Paths.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace {

// One resolve expectation; root gives the variable's value, or nullptr to unset it.
struct RootCase {
  const char* root;  // nullptr: unset
  const char* path;
  const char* expected;
};

// A root of "/" or the empty string leaves paths unchanged, and a trailing slash is not doubled:
// /tmp/demo/ with /etc/pf.conf gives /tmp/demo/etc/pf.conf.
const RootCase kRootCases[] = {
    {nullptr, "/Library/Application Support/VyrTulnet/run/service.sock",
     "/Library/Application Support/VyrTulnet/run/service.sock"},
    {"/", "/etc/pf.conf", "/etc/pf.conf"},
    {"", "/etc/pf.conf", "/etc/pf.conf"},
    {"/tmp/demo", "/etc/pf.conf", "/tmp/demo/etc/pf.conf"},
    {"/tmp/demo/", "/etc/pf.conf", "/tmp/demo/etc/pf.conf"},
    {"/tmp/demo", "relative/file", "relative/file"},
};

// A program reads its root from VYRTULNET_ROOT when it first needs it: each case runs
// in a fresh process that has not asked before.
TEST(PathsDeathTest, TheRootComesFromTheEnvironmentOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const RootCase& c : kRootCases) {
    // The child prints the result to standard error, which EXPECT_EXIT matches against the
    // expected text, then exits with 0.
    EXPECT_EXIT(
        {
          if (c.root) {
            ::setenv("VYRTULNET_ROOT", c.root, 1);
          } else {
            ::unsetenv("VYRTULNET_ROOT");
          }
          std::fprintf(stderr, "resolved=%s;", platform::paths::resolve(c.path).c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("resolved=") + c.expected + ";")
        << (c.root ? c.root : "(unset)");
  }
}

TEST(PathsDeathTest, TheRootIsReadOnceAndTheVariableLaterReachesOnlyChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second setenv comes after root() was first read, so the child reports /tmp/first both
  // times.
  EXPECT_EXIT(
      {
        ::setenv("VYRTULNET_ROOT", "/tmp/first", 1);
        const std::string first = platform::paths::root();
        ::setenv("VYRTULNET_ROOT", "/tmp/second", 1);
        std::fprintf(stderr, "roots=%s,%s;", first.c_str(), platform::paths::root().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "roots=/tmp/first,/tmp/first;");
}

TEST(PathsTest, ATemporaryRootTakesPrecedenceOverTheEnvironment) {
  const platform::testing::ScopedEnvironment variable("VYRTULNET_ROOT", "/tmp/demo");
  const platform::testing::TemporaryRoot root;
  // TemporaryRoot wins even with the variable set to /tmp/demo.
  EXPECT_EQ(platform::paths::resolve("/etc/pf.conf"), root.path() + "/etc/pf.conf");
  EXPECT_EQ(platform::paths::resolve("relative/file"), "relative/file");
}

TEST(PathsTest, TildePathsResolveUnderHomeNotTheRoot) {
  const platform::testing::TemporaryRoot root;
  const char* home = ::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(platform::paths::resolve("~/Library/x.plist"), std::string(home) + "/Library/x.plist");
}

}  // namespace
