/*
 * These tests check how UpdateSocket::create builds a per-user socket file in a temporary root. It
 * replaces a leftover file with an owner-only socket and refuses paths of 104 characters or more.
 * It also refuses a missing folder, a folder others can write to without the sticky bit, a folder
 * owned by another user, and a link in place of the folder. Every refusal logs its reason and then
 * "sock_create_unix_socket() failed.", and returns a null socket.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/Errno.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/SocketPathRoom.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "upwarden/UpdateSocket.h"

namespace upwarden {
namespace {

using platform::testing::TemporaryRoot;

class UpdateSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SocketPathRoom::require(UpdateSocket::pathForUser(501),
                                               UpdateSocket::kPathLimit);
    std::filesystem::create_directories(folder_);
    // Whatever the umask of the test run: only the owner may write.
    ::chmod(folder_.c_str(), 0755);
  }

  TemporaryRoot root_;
  // Initialised after root_ by declaration order, so resolve() runs on a root that already exists.
  const std::string folder_ = root_.resolve("/Library/Application Support/VyrTulnet/run/update");
  platform::LogCapture log_;
};

TEST_F(UpdateSocketTest, PathIsNamedAfterTheUserUnderTheRoot) {
  EXPECT_EQ(UpdateSocket::pathForUser(501),
            root_.resolve("/Library/Application Support/VyrTulnet/run/update/501.sock"));
}

TEST_F(UpdateSocketTest, OldFileIsReplacedByAnOwnerOnlySocket) {
  const std::string path = UpdateSocket::pathForUser(501);
  // A leftover regular file that anyone may write; create() must replace it, not reuse it.
  std::ofstream(path) << "left over";
  ::chmod(path.c_str(), 0666);

  const auto socket = UpdateSocket::create(path);
  ASSERT_TRUE(socket);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so a stray one would fail the
  // check too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(log_.lines().empty());

  socket->closeAndRemove();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UpdateSocketTest, PathOf104CharactersIsRefused) {
  const std::string folder = root_.resolve("/update");
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const auto pathOfLength = [&](std::size_t length) {
    // The parts add up to `length`: folder + "/" (1) + p's (length - folder.size() - 6) + ".sock"
    // (5). So 103 yields a 103-character path.
    return folder + "/" + std::string(length - folder.size() - 6, 'p') + ".sock";
  };
  ASSERT_TRUE(UpdateSocket::create(pathOfLength(103)));
  EXPECT_TRUE(log_.lines().empty());

  const std::string tooLong = pathOfLength(104);
  // A file is put at the too-long path first, to show it is removed even though create() fails.
  std::ofstream(tooLong) << "left over";
  EXPECT_FALSE(UpdateSocket::create(tooLong));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"sock_create_unix_socket: path '" + tooLong + "' too long.",
                                      "sock_create_unix_socket() failed."}));
  EXPECT_FALSE(std::filesystem::exists(tooLong)) << "the socket file is removed on failure";
}

TEST_F(UpdateSocketTest, MissingFolderIsNotMadeAndFailsTheBind) {
  const std::string path = root_.resolve("/absent/0.sock");
  EXPECT_FALSE(UpdateSocket::create(path));
  // bind() fails with ENOENT, logged as its text and the number 2.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"sock_create_unix_socket: bind() failed. " +
                                                        platform::errnoText(ENOENT) + " [2]",
                                                    "sock_create_unix_socket() failed."}));
  // create() does not make the missing folder.
  EXPECT_FALSE(std::filesystem::exists(root_.resolve("/absent")));
}

TEST_F(UpdateSocketTest, AFolderWhereAnotherUserCouldReplaceTheSocketIsRefused) {
  const std::string path = UpdateSocket::pathForUser(501);
  const std::string refused =
      "sock_create_unix_socket: folder '" + folder_ + "' is open to other users.";
  // With the sticky bit, a folder writable by group or others is accepted. Without it, any group
  // or other write bit is refused: 0775 and 0770 for the group, 0757 and 0777 for others.
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {
      {0755, true},
      {0700, true},
      // Sticky: others may add names but never remove or rename ours.
      {01777, true},
      {01770, true},
      {0777, false},
      {0775, false},
      {0770, false},
      {0757, false},
  };
  for (const auto& [mode, accepted] : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    log_.clear();
    ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
    // A regular file is planted on every case. It is replaced when the folder is accepted and left
    // untouched when it is refused.
    std::ofstream(path) << "planted";
    const auto socket = UpdateSocket::create(path);
    EXPECT_EQ(socket != nullptr, accepted);
    if (accepted) {
      EXPECT_TRUE(log_.lines().empty());
      socket->closeAndRemove();
    } else {
      EXPECT_EQ(log_.lines(),
                (std::vector<std::string>{refused, "sock_create_unix_socket() failed."}));
      // Nothing is bound or removed in a folder that is not trusted.
      EXPECT_TRUE(std::filesystem::is_regular_file(path));
    }
  }
}

TEST_F(UpdateSocketTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  // After this the folder, mode 0755, belongs to another uid, so the root test run no longer owns
  // it.
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(UpdateSocket::create(UpdateSocket::pathForUser(0)));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"sock_create_unix_socket: folder '" + folder_ +
                                                        "' is open to other users.",
                                                    "sock_create_unix_socket() failed."}));
}

TEST_F(UpdateSocketTest, ALinkInPlaceOfTheFolderIsRefused) {
  const std::string link = root_.resolve("/linked");
  std::filesystem::create_directory_symlink(folder_, link);
  EXPECT_FALSE(UpdateSocket::create(link + "/501.sock"));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"sock_create_unix_socket: '" + link + "' is not a folder.",
                                      "sock_create_unix_socket() failed."}));
  // Nothing was bound through the link into the real folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

}  // namespace
}  // namespace upwarden
