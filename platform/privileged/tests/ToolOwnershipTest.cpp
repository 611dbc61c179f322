/*
 * Tests checkToolOwnership on a script that SetUp creates as bin/install0 inside a fresh temporary
 * directory, with the script and every folder set to 0755, so the unchanged layout passes. Each
 * refusal case loosens one path, expects EPERM with that path named, then restores the path's mode
 * and owner. Cases that need another owner run only as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "platform/privileged/ToolOwnership.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform {
namespace {

class ToolOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
    std::ofstream(tool()) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(tool().c_str(), 0755), 0);
    // The temporary directory is also above the tool, so it too must be closed to group and
    // others.
    ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0);
  }

  std::string folder() const { return directory_ / "bin"; }
  std::string tool() const { return folder() + "/install0"; }
  // The caller, and a second trusted user whom root can give files to.
  std::set<uid_t> owners() const { return {::getuid(), kOtherTrustedUser}; }
  static constexpr uid_t kOtherTrustedUser = 65534;

  testing::TemporaryDirectory directory_;
};

TEST_F(ToolOwnershipTest, ToolAndFoldersOwnedAndClosedToOthersMayRun) {
  EXPECT_EQ(checkToolOwnership(tool(), owners()), std::nullopt);
}

TEST_F(ToolOwnershipTest, WritableByGroupOrOthersIsRefused) {
  struct Case {
    const char* name;
    std::function<std::string()> path;
    mode_t mode;
  };
  // Each case names the path to loosen and the mode to give it.
  const Case cases[] = {
      {"tool writable by others", [this] { return tool(); }, 0757},
      {"tool writable by group", [this] { return tool(); }, 0775},
      {"its folder writable by others", [this] { return folder(); }, 0757},
      {"a folder further up writable by group", [this] { return directory_.path(); }, 0775},
      // A sticky bit protects only when root owns the folder.
      {"the caller's sticky folder writable by others", [this] { return folder(); }, 01777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path();
    // Saved so the case can be undone; masking with 07777 keeps the permission, setuid, setgid and
    // sticky bits.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (::getuid() == 0 && c.mode == 01777) {
      // Root's own sticky folders are accepted, so give it to another trusted user.
      ASSERT_EQ(::chown(path.c_str(), kOtherTrustedUser, kOtherTrustedUser), 0);
    }
    const auto error = checkToolOwnership(tool(), owners());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, Error::kPosixDomain);
    EXPECT_EQ(error->code, EPERM);
    // The description must name the loosened path, not just the tool.
    EXPECT_NE(error->description.find(path), std::string::npos) << error->description;
    ASSERT_EQ(::chmod(path.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(::chown(path.c_str(), before.st_uid, before.st_gid), 0);
  }
}

TEST_F(ToolOwnershipTest, ForeignOwnerSymlinkAndMissingToolAreRefused) {
  const std::string link = folder() + "/link0";
  ASSERT_EQ(::symlink(tool().c_str(), link.c_str()), 0);
  // The link's target passes the check, yet the link itself is refused.
  EXPECT_EQ(checkToolOwnership(link, owners())->code, EPERM);
  EXPECT_EQ(checkToolOwnership(folder() + "/absent", owners())->code, ENOENT);
  // A relative path is refused before anything is looked up.
  EXPECT_EQ(checkToolOwnership("install0", owners())->code, EINVAL);
  // Only root can give the tool to an owner outside owners().
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(tool().c_str(), 65533, 65533), 0);
    EXPECT_EQ(checkToolOwnership(tool(), owners())->code, EPERM);
  }
}

}  // namespace
}  // namespace platform
