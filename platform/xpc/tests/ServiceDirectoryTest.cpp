/*
 * Checks how ServiceDirectory chooses and vets the folder that holds service sockets. An absolute
 * XDG_RUNTIME_DIR gives its vyrtulnet-xpc subfolder. Otherwise HOME gives .vyrtulnet-xpc, and with
 * neither the result is ENOENT. The folder is created with mode 0700. A folder with other
 * permission bits, a symlink, or another owner is refused with EPERM and left unchanged. A service
 * name that is not a single plain path component is refused with EINVAL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/xpc/ServiceDirectory.h"

namespace platform::xpc {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// The user id the superuser-only test gives the folder to.
constexpr uid_t kNobody = 65534;

// lstat reads a symlink's own mode rather than its target's, and the 07777 mask keeps the
// permission, setuid, setgid and sticky bits while dropping the file type.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class ServiceDirectoryTest : public ::testing::Test {
 protected:
  // Fresh temporary folders stand in for the runtime folder and the home folder in each test.
  testing::TemporaryDirectory runtime_;
  testing::TemporaryDirectory home_;
};

TEST_F(ServiceDirectoryTest, TheRuntimeFolderComesFirstAndTheHomeAfterIt) {
  struct Case {
    std::optional<std::string> runtime;
    std::string expected;
  };
  // An empty XDG_RUNTIME_DIR is treated the same as an unset one.
  const Case cases[] = {
      {runtime_.path(), runtime_ / "vyrtulnet-xpc"},
      {std::nullopt, home_ / ".vyrtulnet-xpc"},
      {"", home_ / ".vyrtulnet-xpc"},
      // Relative paths are not the runtime folder's form, and are ignored.
      {"relative/run", home_ / ".vyrtulnet-xpc"},
  };
  ScopedEnvironment home("HOME", home_.path());
  for (const Case& test : cases) {
    // Each case sets or clears XDG_RUNTIME_DIR for its own loop pass only.
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", test.runtime);
    const auto folder = ServiceDirectory::folder();
    ASSERT_TRUE(folder.ok()) << folder.error().fullDescription();
    EXPECT_EQ(folder.value(), test.expected);
    // The folder must exist with exactly 0700, whichever base it came from.
    EXPECT_EQ(modeOf(test.expected), 0700u);
  }
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtime_.path());
  // Dots, a dash, digits and an underscore are allowed, and the socket path is simply the folder
  // joined with the name.
  EXPECT_EQ(ServiceDirectory::socketPath("com.example.Service-1_x").value(),
            runtime_ / "vyrtulnet-xpc/com.example.Service-1_x");
}

TEST_F(ServiceDirectoryTest, AFolderOthersCanReachOrReplaceIsRefusedAndLeftAsItIs) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtime_.path());
  const std::string folder = runtime_ / "vyrtulnet-xpc";

  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // chmod runs after mkdir because the umask may strip bits from mkdir's mode; a group-readable
  // folder is refused, and its mode is left unchanged.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_EQ(ServiceDirectory::folder().error().code, EPERM);
  EXPECT_EQ(modeOf(folder), 0750u);

  // An other-searchable bit alone is enough for refusal, and socketPath reports it the same way
  // folder does.
  ASSERT_EQ(::chmod(folder.c_str(), 0701), 0);
  EXPECT_EQ(ServiceDirectory::socketPath("Service").error().code, EPERM);

  // A link to a folder of the user's own is refused too: it could be pointed elsewhere.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // The real folder is moved aside and replaced by a symlink to it, so the path leads to a 0700
  // folder of the same user through a link.
  fs::rename(folder, runtime_ / "elsewhere");
  fs::create_directory_symlink(runtime_ / "elsewhere", folder);
  EXPECT_EQ(ServiceDirectory::folder().error().code, EPERM);
}

TEST_F(ServiceDirectoryTest, AFolderOfAnotherUserIsRefused) {
  // chown to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give the folder away";
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtime_.path());
  const std::string folder = runtime_ / "vyrtulnet-xpc";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(ServiceDirectory::folder().error().code, EPERM);
}

TEST_F(ServiceDirectoryTest, ServiceNamesAreOnePlainPathComponent) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtime_.path());
  // Rejected names: empty, the dot entries, a leading dot, a slash, a space and a newline.
  for (const char* name :
       {"", ".", "..", ".hidden", "a/b", "../escape", "with space", "new\nline"}) {
    EXPECT_EQ(ServiceDirectory::socketPath(name).error().code, EINVAL) << name;
  }
  // The length 5 keeps the embedded NUL, which a plain string literal would cut off.
  EXPECT_EQ(ServiceDirectory::socketPath(std::string("nul\0x", 5)).error().code, EINVAL);
  EXPECT_TRUE(ServiceDirectory::socketPath("Quillet").ok());
}

TEST_F(ServiceDirectoryTest, WithoutARuntimeFolderOrAHomeThereIsNoFolder) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnvironment home("HOME", std::nullopt);
  EXPECT_EQ(ServiceDirectory::folder().error().code, ENOENT);
}

}  // namespace
}  // namespace platform::xpc
