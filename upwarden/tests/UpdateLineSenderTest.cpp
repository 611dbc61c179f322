#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/SocketPathRoom.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "upwarden/LineBuffer.h"
#include "upwarden/UpdateLineSender.h"
#include "upwarden/UpdateSocket.h"

namespace upwarden {
namespace {

constexpr uid_t kUser = 65533;
constexpr uid_t kVictim = 65532;
constexpr uid_t kStranger = 65534;

class UpdateLineSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "listening as other users needs the superuser";
    // The users' sockets, bound here, all have names of the same length.
    platform::testing::SocketPathRoom::require(UpdateSocket::pathForUser(kUser),
                                               platform::kMaxLocalSocketPathLength + 1);
    std::filesystem::create_directories(folder_);
    // As installed: every user may make a socket in the folder, under the sticky rule.
    for (std::filesystem::path path = folder_; path.string().size() > root_.path().size();
         path = path.parent_path()) {
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  }

  // A socket listening at `path`, set up by a process whose effective user is `uid`,
  // as that user's own program would.
  static platform::UniqueFd listenAs(uid_t uid, const std::string& path, int backlog = 1) {
    if (::seteuid(uid) != 0) return {};
    auto socket = platform::bindLocalSocket(path, platform::SocketType::stream, 0600, backlog);
    EXPECT_EQ(::seteuid(0), 0);
    if (!socket) return {};
    // received() looks for a pending connection without waiting for one.
    EXPECT_FALSE(platform::setNonBlocking(socket.value().get()));
    return socket.take();
  }

  // Everything the first pending connection on `listener` carried; nothing when none
  // is pending.
  static std::optional<std::string> received(int listener) {
    auto connection = platform::acceptConnection(listener, /*nonBlocking=*/true);
    if (!connection) return std::nullopt;
    EXPECT_FALSE(platform::setNonBlocking(connection.value().get(), false));
    std::string bytes;
    char buffer[256];
    for (;;) {
      const auto count = platform::readSome(connection.value().get(), buffer, sizeof buffer);
      if (!count || count.value() == 0) return bytes;
      bytes.append(buffer, count.value());
    }
  }

  platform::testing::TemporaryRoot root_;
  const std::string folder_ = root_.resolve(UpdateSocket::kDirectory);
};

TEST_F(UpdateLineSenderTest, ALineReachesTheUsersOwnAgentOnly) {
  const auto own = listenAs(kUser, UpdateSocket::pathForUser(kUser));
  ASSERT_TRUE(own.valid());
  EXPECT_EQ(UpdateLineSender::send(kUser, "update --token=secret"), std::nullopt);
  EXPECT_EQ(received(own.get()), "update --token=secret\n");
}

// What another user can leave at the victim's name in the shared folder, each with the
// socket that would get the line if the sender trusted the name.
TEST_F(UpdateLineSenderTest, OnlyTheUsersOwnSocketAtItsNameGetsTheLine) {
  const std::string name = UpdateSocket::pathForUser(kVictim);
  // A folder of the victim's own, where another of its programs listens (its XPC
  // service, say).
  const std::string victimsFolder = root_.path() + "/victim";
  std::filesystem::create_directories(victimsFolder);
  ASSERT_EQ(::chown(victimsFolder.c_str(), kVictim, kVictim), 0);
  const struct {
    const char* name;
    std::function<platform::UniqueFd()> plant;
    int code;
    const char* says;
  } cases[] = {
      {"a stranger's link to a socket the victim listens on",
       [&] {
         auto target = listenAs(kVictim, victimsFolder + "/xpc.sock");
         EXPECT_EQ(::seteuid(kStranger), 0);
         EXPECT_EQ(::symlink((victimsFolder + "/xpc.sock").c_str(), name.c_str()), 0);
         EXPECT_EQ(::seteuid(0), 0);
         return target;
       },
       ELOOP, "is a link"},
      {"a stranger's socket", [&] { return listenAs(kStranger, name); }, EPERM,
       "not a socket of uid 65532 (a socket of uid 65534)"},
      {"a regular file of the victim",
       [&] {
         EXPECT_TRUE(std::ofstream(name).good());
         EXPECT_EQ(::chown(name.c_str(), kVictim, kVictim), 0);
         return platform::UniqueFd();
       },
       EPERM, "not a socket of uid 65532 (another kind of file of uid 65532)"},
      // Only root could make a socket over to the victim; the listening end still tells.
      {"a stranger's listening socket owned by the victim",
       [&] {
         auto socket = listenAs(kStranger, name);
         EXPECT_EQ(::chown(name.c_str(), kVictim, kVictim), 0);
         return socket;
       },
       EPERM, "held by uid 65534"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const platform::UniqueFd listener = test.plant();
    const auto refused = UpdateLineSender::send(kVictim, "update --token=secret");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, test.code);
    EXPECT_NE(refused->description.find(test.says), std::string::npos) << refused->description;
    if (listener.valid()) {
      EXPECT_EQ(received(listener.get()).value_or(""), "");
    }
    std::filesystem::remove(name);
    std::filesystem::remove(victimsFolder + "/xpc.sock");
  }
}

TEST_F(UpdateLineSenderTest, AListenerThatNeverAcceptsHoldsTheSenderOnlyBriefly) {
  // The victim's own listener never accepts, and one connection fills its backlog.
  auto stalled = listenAs(kVictim, UpdateSocket::pathForUser(kVictim), /*backlog=*/0);
  ASSERT_TRUE(stalled.valid());
  const auto filler = platform::connectLocalSocket(UpdateSocket::pathForUser(kVictim),
                                                   platform::SocketType::stream);
  ASSERT_TRUE(filler);

  auto sending = std::async(std::launch::async, [] {
    return UpdateLineSender::send(kVictim, "update --token=secret", std::chrono::milliseconds(50));
  });
  if (sending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the sender is still connecting";
    stalled = {};  // Closing the listener releases the stuck connect.
    return;
  }
  const auto gaveUp = sending.get();
  ASSERT_TRUE(gaveUp);
  EXPECT_EQ(gaveUp->code, ETIMEDOUT);

  // Room in the backlog within the bound: the line goes out, to the owner only. The
  // connection that fills the backlog stays queued after its end is closed.
  const auto own = listenAs(kUser, UpdateSocket::pathForUser(kUser), /*backlog=*/0);
  ASSERT_TRUE(own.valid());
  ASSERT_TRUE(
      platform::connectLocalSocket(UpdateSocket::pathForUser(kUser), platform::SocketType::stream));
  auto queued = std::async(std::launch::async, [] {
    return UpdateLineSender::send(kUser, "update", std::chrono::seconds(20));
  });
  EXPECT_EQ(received(own.get()), "");
  EXPECT_EQ(queued.get(), std::nullopt);
  EXPECT_EQ(received(own.get()), "update\n");
}

TEST_F(UpdateLineSenderTest, LinesTheAgentCouldNotTakeAsOneAreNotSent) {
  const auto own = listenAs(kUser, UpdateSocket::pathForUser(kUser));
  ASSERT_TRUE(own.valid());
  const std::string refused[] = {"update\n--token=x", "update\r", std::string("a\0b", 3),
                                 std::string(LineBuffer::kCapacity, 'a')};
  for (const auto& line : refused) {
    const auto error = UpdateLineSender::send(kUser, line);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, EINVAL);
  }
  EXPECT_EQ(received(own.get()), std::nullopt);
  EXPECT_EQ(UpdateLineSender::send(kUser, std::string(LineBuffer::kCapacity - 1, 'a')),
            std::nullopt);
  EXPECT_EQ(received(own.get()), std::string(LineBuffer::kCapacity - 1, 'a') + "\n");

  const auto missing = UpdateLineSender::send(kVictim, "update");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, ENOENT);
}

}  // namespace
}  // namespace upwarden
