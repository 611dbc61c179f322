#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Run by the test below in a test process of its own: children that make a temporary
// folder and end as fatal() ends a process, without running destructors, in either way
// a death test starts them (forked, or executed again from the start of the test).
TEST(TemporaryDirectoryTest, DISABLED_ChildrenEndingWithoutDestructors) {
  for (const char* style : {"fast", "threadsafe"}) {
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EXIT(
        {
          const TemporaryDirectory folder;
          platform::exitImmediately(3);
        },
        ::testing::ExitedWithCode(3), "")
        << style;
  }
}

TEST(TemporaryDirectoryTest, FoldersOfChildrenEndingWithoutDestructorsGoWithTheTestProcess) {
  const TemporaryDirectory systemTemporary;
  const ScopedEnvironment tmpdir("TMPDIR", systemTemporary.path());
  // The test process started below is one of its own, not a child of this one.
  const ScopedEnvironment scratch("VYR_TEST_SCRATCH", std::nullopt);
  const auto run = platform::ProcessRunner().run(
      fs::read_symlink("/proc/self/exe").string(),
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=TemporaryDirectoryTest.DISABLED_ChildrenEndingWithoutDestructors"},
      std::chrono::seconds(120), platform::ProcessRunner::Output::kCombined);
  ASSERT_TRUE(run.succeeded()) << run.output;
  ASSERT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(systemTemporary.path())) {
    left += entry.path().string() + "\n";
  }
  EXPECT_EQ(left, "");
}

}  // namespace
