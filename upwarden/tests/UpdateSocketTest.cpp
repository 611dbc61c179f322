#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "UpdateSocket.h"
#include "runtime/SysLog.h"
#include "runtime/testing/ScopedEnvironment.h"
#include "runtime/testing/TemporaryDirectory.h"

namespace upwarden {
namespace {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

class UpdateSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "Library/Application Support/VyrTulnet/run/update");
  }

  TemporaryDirectory root_;
  ScopedEnvironment rootVariable_{"VYRTULNET_ROOT", root_.path()};
  platform::LogCapture log_;
};

TEST_F(UpdateSocketTest, PathIsNamedAfterTheUserUnderTheRoot) {
  EXPECT_EQ(UpdateSocket::pathForUser(501),
            root_ / "Library/Application Support/VyrTulnet/run/update/501.sock");
}

TEST_F(UpdateSocketTest, OldFileIsReplacedByAnOwnerOnlySocket) {
  const std::string path = UpdateSocket::pathForUser(501);
  std::ofstream(path) << "left over";
  ::chmod(path.c_str(), 0666);

  const auto socket = UpdateSocket::create(path);
  ASSERT_TRUE(socket);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(log_.lines().empty());

  socket->closeAndRemove();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UpdateSocketTest, PathOf104CharactersIsRefused) {
  const std::string folder = root_ / "update";
  std::filesystem::create_directories(folder);
  const auto pathOfLength = [&](std::size_t length) {
    return folder + "/" + std::string(length - folder.size() - 6, 'p') + ".sock";
  };
  ASSERT_TRUE(UpdateSocket::create(pathOfLength(103)));
  EXPECT_TRUE(log_.lines().empty());

  const std::string tooLong = pathOfLength(104);
  std::ofstream(tooLong) << "left over";
  EXPECT_FALSE(UpdateSocket::create(tooLong));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"sock_create_unix_socket: path '" + tooLong + "' too long.",
                                      "sock_create_unix_socket() failed."}));
  EXPECT_FALSE(std::filesystem::exists(tooLong)) << "the socket file is removed on failure";
}

TEST_F(UpdateSocketTest, MissingFolderIsNotMadeAndFailsTheBind) {
  const std::string path = root_ / "absent/0.sock";
  EXPECT_FALSE(UpdateSocket::create(path));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"sock_create_unix_socket: bind() failed. " +
                                                        platform::errnoText(ENOENT) + " [2]",
                                                    "sock_create_unix_socket() failed."}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "absent"));
}

}  // namespace
}  // namespace upwarden
