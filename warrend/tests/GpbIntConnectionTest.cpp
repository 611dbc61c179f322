#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <vector>

#include "hlmsg.pb.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/PeerTrust.h"
#include "warrend/tests/LoopTestSupport.h"

namespace warrend {
namespace {

using testing::frame;
using testing::pass;
using testing::readAvailable;
using testing::writeAll;

constexpr uid_t kNobody = 65534;

// Trusts its own user only when it runs an agent that is not installed: this process
// is a stranger unless it is the superuser.
PeerTrust strangerPolicy() { return PeerTrust(::geteuid(), std::nullopt, "/nonexistent/agent"); }

std::string requestFrame(HlmMsgOpcode opcode, std::uint64_t id) {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(opcode);
  msg.set_client_data(id);
  return frame(msg.SerializeAsString());
}

std::vector<HlmMsg> replies(const std::string& bytes) {
  std::vector<HlmMsg> out;
  std::size_t offset = 0;
  while (bytes.size() - offset >= common::ServiceFrame::kHeaderSize) {
    const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data() + offset);
    const std::size_t length = common::ServiceFrame::payloadLength(header);
    offset += common::ServiceFrame::kHeaderSize;
    if (bytes.size() - offset < length) break;
    HlmMsg msg;
    EXPECT_TRUE(msg.ParseFromArray(bytes.data() + offset, static_cast<int>(length)));
    out.push_back(msg);
    offset += length;
  }
  return out;
}

class GpbIntConnectionServingTest : public ::testing::Test {
 protected:
  // A connected pair whose far end the connection sees as a stranger under
  // strangerPolicy(): another user, connected from a child process, when the tests run
  // as the superuser (who is always trusted); else this process itself.
  std::pair<platform::UniqueFd, platform::UniqueFd> strangerPair() {
    if (::geteuid() != 0) return testing::socketPair();
    const std::string path = root_.path() + "/s";
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    platform::removeStaleSocket(path);
    auto listener = platform::bindLocalSocket(path, platform::SocketType::stream, 0666, 1);
    if (!listener) return {};
    platform::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The kernel records the credentials of whoever calls connect(); the socket itself
    // stays with this process.
    const pid_t child = ::fork();
    if (child == 0) {
      const bool connected =
          ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
          ::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::_exit(connected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    auto ours = platform::acceptConnection(listener.value().get(), /*nonBlocking=*/false);
    if (!ours) return {};
    return {ours.take(), std::move(peer)};
  }

  // Passes until the connection has had time to read every frame and answer it.
  void pump() {
    for (int i = 0; i < 64; ++i) pass(loop_);
  }

  platform::testing::TemporaryRoot root_;
  ConnectionLoop loop_;
};

TEST_F(GpbIntConnectionServingTest, RefusalIsLoggedOncePerConnection) {
  platform::LogCapture log;
  auto refusals = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Refused request");
    });
  };
  for (int connectionNumber = 1; connectionNumber <= 2; ++connectionNumber) {
    auto [ours, peer] = strangerPair();
    ASSERT_TRUE(ours.valid() && peer.valid());
    auto connection = GpbIntConnection::create(loop_, ours.release(), platform::Clock::system(),
                                               strangerPolicy());
    ASSERT_FALSE(connection->isTrusted());
    connection->resume();
    writeAll(peer.get(), requestFrame(HLM_REQ_GET_VPN_NAME, 1) +
                             requestFrame(HLM_REQ_SET_KILL_SWITCH, 2) +
                             requestFrame(HLM_REQ_GET_VPN_NAME, 3) + requestFrame(HLM_REQ_PING, 4));
    pump();

    const auto answers = replies(readAvailable(peer.get()));
    ASSERT_EQ(answers.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answers[i].error(), GpbIntConnection::kPermissionDenied) << i;
    }
    EXPECT_FALSE(answers[3].has_error());
    EXPECT_EQ(refusals(), connectionNumber);
    connection->close();
    pass(loop_);
  }
}

TEST_F(GpbIntConnectionServingTest, FailedSettingsWriteAnswersItsTextAndLogsWhy) {
  // Nothing has made the settings folder, so the write cannot create its file.
  auto [ours, peer] = testing::socketPair();
  auto connection =
      GpbIntConnection::create(loop_, ours.release(), platform::Clock::system(),
                               PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe"));
  ASSERT_TRUE(connection->isTrusted());
  connection->resume();
  platform::LogCapture log;
  HlmMsg request;
  request.set_type(HLM_MSG_REQUEST);
  request.set_opcode(HLM_REQ_SET_VPN_NAME);
  request.set_client_data(1);
  request.set_vpn_name("VPN");
  writeAll(peer.get(), frame(request.SerializeAsString()));
  pump();

  const auto answers = replies(readAvailable(peer.get()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "Vpn name couldn't be written to file");
  EXPECT_TRUE(
      log.contains("Vpn name couldn't be written to file [" + platform::errnoText(ENOENT) + "]"));
}

// Runs out of memory serializing the first `failures` replies.
class StarvedConnection final : public GpbIntConnection {
 public:
  static std::shared_ptr<StarvedConnection> create(ConnectionLoop& loop, int fd, int failures) {
    return std::shared_ptr<StarvedConnection>(new StarvedConnection(loop, fd, failures));
  }

 protected:
  std::string serialize(const HlmMsg& reply) const override {
    if (failures_ > 0) {
      --failures_;
      throw std::bad_alloc();
    }
    return GpbIntConnection::serialize(reply);
  }

 private:
  StarvedConnection(ConnectionLoop& loop, int fd, int failures)
      : GpbIntConnection(loop, fd, platform::Clock::system(), strangerPolicy()),
        failures_(failures) {}
  mutable int failures_;
};

TEST_F(GpbIntConnectionServingTest, AReplyWithoutMemoryIsLoggedAndTheConnectionGoesOn) {
  auto [ours, peer] = testing::socketPair();
  auto connection = StarvedConnection::create(loop_, ours.release(), 1);
  connection->resume();
  platform::LogCapture log;
  writeAll(peer.get(), requestFrame(HLM_REQ_PING, 1) + requestFrame(HLM_REQ_PING, 2));
  pump();

  EXPECT_TRUE(log.contains("GpbIntConnection: Out of memory for response"));
  const auto answers = replies(readAvailable(peer.get()));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].client_data(), 2u);
  EXPECT_GE(connection->fd(), 0);
}

}  // namespace
}  // namespace warrend
