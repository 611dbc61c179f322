/*
 * Tests checkSharedFolder. It accepts only a real folder owned by root or this user, and only if
 * any write permission for the group or others comes with the sticky bit. A link, a file or such a
 * folder without the sticky bit gives EPERM, and a missing path gives ENOENT.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/runtime/SharedFolder.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform {
namespace {

TEST(SharedFolderTest, OnlyAFolderOfRootOrThisUserThatOthersCannotEmptyIsUsed) {
  testing::TemporaryDirectory dir;
  const std::string folder = dir / "shared";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Case {
    const char* what;
    mode_t mode;
    // 0 means no error is expected.
    long code;
  } cases[] = {
      {"private", 0700, 0},
      {"sticky and open to all", 01777, 0},
      {"readable by all", 0755, 0},
      {"open to all without the sticky rule", 0777, EPERM},
      {"open to the group without the sticky rule", 0770, EPERM},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const OptionalError error = checkSharedFolder(folder);
    EXPECT_EQ(error ? error->code : 0, c.code) << c.what;
  }

  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_EQ(checkSharedFolder(link)->code, EPERM);
  const std::string file = dir / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(checkSharedFolder(file)->code, EPERM);
  EXPECT_EQ(checkSharedFolder(dir / "missing")->code, ENOENT);

  // Only the superuser can chown the folder to another owner, so the last check runs only as root.
  // The sticky mode set first shows ownership alone causes the refusal.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give the folder away";
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(checkSharedFolder(folder)->code, EPERM);
}

}  // namespace
}  // namespace platform
