#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/testing/SocketPathRoom.h"
#include "tests/e2e/DaemonProcess.h"
#include "upwarden/UpdateSocket.h"
#include "upwarden/testing/RecordingScript.h"
#include "upwarden/testing/UpdatePeer.h"

namespace e2e {
namespace {

using upwarden::testing::RecordingScript;
using upwarden::testing::UpdatePeer;
using Lines = std::vector<std::string>;

constexpr const char* kUpdateFolder = "/Library/Application Support/VyrTulnet/run/update";
constexpr const char* kScript = "/Library/Application Support/VyrTulnet/hub/userinit.sh";
constexpr uid_t kStranger = 65534;

class UpwardenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SocketPathRoom::require(socket_, upwarden::UpdateSocket::kPathLimit);
    std::filesystem::create_directories(root_ / kUpdateFolder);
    // The agent refuses a folder that others may write into, whatever the umask here.
    std::filesystem::permissions(root_ / kUpdateFolder, std::filesystem::perms(0755));
  }

  // Sends `bytes` on a connection of its own and waits until the agent has served it.
  void serve(const std::string& bytes) const {
    UpdatePeer peer(socket_);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(bytes));
    EXPECT_TRUE(peer.waitUntilClosed());
  }

  TemporaryRoot root_;
  const std::string socket_ =
      (root_ / (std::string(kUpdateFolder) + "/" + std::to_string(::getuid()) + ".sock")).string();
  const RecordingScript script_{(root_ / kScript).string()};
};

TEST_F(UpwardenTest, EachConnectionsLineRunsTheScriptWithItsWords) {
  std::ofstream(socket_) << "left over";
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  serve("a b\n");
  serve("c\r");

  EXPECT_EQ(script_.calls(), (Lines{"[a][b]", "[c]"}));
  struct stat info {};
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(UpwardenTest, LineArrivingInPiecesIsJoined) {
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  UpdatePeer peer(socket_);
  ASSERT_TRUE(peer.send("ab"));
  // Lets the agent take the first piece on its own; should both arrive together, the
  // line is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(peer.send("c\n"));
  EXPECT_TRUE(peer.waitUntilClosed());
  EXPECT_EQ(script_.calls(), Lines{"[abc]"});
}

TEST_F(UpwardenTest, ShellMetacharactersReachTheScriptAsPlainText) {
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  // A shell would expand $HOME to the root (the agent's home), so the line stays within
  // the agent's limit however long the path of the root is.
  serve("x;touch $HOME/r1 $(touch $HOME/r2) `touch $HOME/r3`|>x\n");

  EXPECT_EQ(script_.calls(),
            Lines{"[x;touch][$HOME/r1][$(touch][$HOME/r2)][`touch][$HOME/r3`|>x]"});
  for (const char* marker : {"r1", "r2", "r3"}) {
    EXPECT_FALSE(std::filesystem::exists(root_.path() / marker)) << marker;
  }
}

TEST_F(UpwardenTest, EarlyCloseAndOverlongLineRunNothingAndTheNextPeerIsServed) {
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  {
    UpdatePeer early(socket_);
    ASSERT_TRUE(early.send("abc"));
  }
  serve(std::string(128, 'a'));
  serve("ok\n");
  EXPECT_EQ(script_.calls(), Lines{"[ok]"});
}

TEST_F(UpwardenTest, PeerOfAnotherUserEndsTheAgentWithoutRunningTheScript) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  ASSERT_TRUE(UpdatePeer(socket_).connected()) << "the agent serves";
  ASSERT_TRUE(UpdatePeer::sendAsUser(kStranger, socket_, "a b\n"));
  EXPECT_EQ(agent.waitForExit(), 1);
  EXPECT_TRUE(script_.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(UpwardenTest, MissingUpdateFolderEndsTheAgentAtStart) {
  std::filesystem::remove(root_ / kUpdateFolder);
  DaemonProcess agent(root_, UPWARDEN_PATH, {});
  EXPECT_EQ(agent.waitForExit(), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ / kUpdateFolder));
}

}  // namespace
}  // namespace e2e
