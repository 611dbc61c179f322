// What a hostile local user tried against the installed daemon and update agent: values
// that would make the settings file unreadable, server addresses that would add
// directives, a flood of log exports, and a squatted update socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/DaemonProcess.h"
#include "upwarden/UpdateLineSender.h"
#include "upwarden/UpdateSocket.h"
#include "upwarden/testing/RecordingScript.h"
#include "warrend/GpbIntConnection.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTool = "/usr/bin/log";
constexpr const char* kPreferences = "/Library/Preferences/SystemConfiguration/preferences.plist";
constexpr const char* kUpdateFolder = "/Library/Application Support/VyrTulnet/run/update";
constexpr const char* kUserInitScript = "/Library/Application Support/VyrTulnet/hub/userinit.sh";
// The release file's polls: the held log tool gives up after 20 s should a test fail.
constexpr int kToolPolls = 400;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DaemonHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.openToOtherUsers();
    // A log tool that holds its turn until the test lets it go.
    root_.writeScript(kLogTool, "i=0\nwhile [ ! -e '" + release_.string() + "' ] && [ $i -lt " +
                                    std::to_string(kToolPolls) +
                                    " ]; do sleep 0.05; i=$((i+1)); done\necho \"log $*\"");
    root_.installThisProgramAsAgent();
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
    client_ = std::make_unique<ServiceClient>(root_);
    ASSERT_TRUE(client_->call(request(HLM_REQ_PING)));
  }

  HlmMsg call(const HlmMsg& msg) {
    auto reply = client_->call(msg, ++requestId_);
    EXPECT_TRUE(reply) << "no reply to opcode " << msg.opcode();
    return reply.value_or(HlmMsg());
  }

  static HlmMsg setVpnName(const std::string& name) {
    HlmMsg msg = request(HLM_REQ_SET_VPN_NAME);
    msg.set_vpn_name(name);
    return msg;
  }

  TemporaryRoot root_;
  const fs::path release_ = root_.path() / "release";
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<ServiceClient> client_;
  std::uint64_t requestId_ = 100;
};

TEST_F(DaemonHardeningTest, AnOversizedVpnNameIsRefusedAndRootsTicketsSurvive) {
  HlmMsg account = request(HLM_REQ_SET_KOACCOUNT);
  account.mutable_koaccount_request()->mutable_account()->set_account("root's account");
  account.mutable_koaccount_request()->mutable_account()->set_tickets("root's tickets");
  ASSERT_FALSE(call(account).has_error());

  const std::string huge(4 * 1024 * 1024 + 512 * 1024, 'n');
  EXPECT_EQ(call(setVpnName(huge)).error(), warrend::GpbIntConnection::kVpnNameTooLong);
  // Root's next write of the file, then its read.
  EXPECT_FALSE(call(setVpnName("Quellmoor VPN")).has_error());
  const HlmMsg stored = call(request(HLM_REQ_GET_KOACCOUNT));
  EXPECT_EQ(stored.koaccount_response().account().account(), "root's account");
  EXPECT_EQ(stored.koaccount_response().account().tickets(), "root's tickets");
  EXPECT_EQ(call(request(HLM_REQ_GET_VPN_NAME)).vpn_name(), "Quellmoor VPN");
}

TEST_F(DaemonHardeningTest, AServerAddressWithALineEndOrAControlCharacterIsRefused) {
  for (const std::string& address :
       {std::string("vpn.example.net\nremote 203.0.113.9;"), std::string("vpn.example.net\r"),
        std::string("198.51.100.7\x01"), std::string("vpn.example.net\x1b[2J")}) {
    HlmMsg msg = request(HLM_REQ_INSERT_PROFILE);
    auto* profile = msg.mutable_profile_request();
    profile->set_vpn_name("label");
    profile->set_remote_address(address);
    profile->set_xauth_name("label");
    profile->set_xauth_password("xauth secret");
    EXPECT_EQ(call(msg).error(), "Profile request incomplete");
  }
  // Nothing reached the network preferences.
  EXPECT_EQ(readFile(root_ / kPreferences).find("203.0.113.9"), std::string::npos);
  EXPECT_EQ(readFile(root_ / kPreferences).find("vpn.example.net"), std::string::npos);
}

TEST_F(DaemonHardeningTest, AUserHasAtMostOneLogExportWaiting) {
  const auto logRequest = [] {
    HlmMsg msg = request(HLM_REQ_GET_LOG);
    msg.mutable_log_request()->add_parameter("show");
    return msg;
  };
  // Two run (held by the tool), one waits, the rest are refused at once.
  for (std::uint64_t id = 1; id <= 5; ++id) {
    HlmMsg msg = logRequest();
    msg.set_client_data(id);
    client_->send(msg);
  }
  const std::string refusal = "Failed to execute " + (root_ / kLogTool).string() + " [" +
                              warrend::GpbIntConnection::kLogExportAlreadyWaiting + "]";
  for (std::uint64_t id = 4; id <= 5; ++id) {
    const auto reply = client_->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->client_data(), id);
    EXPECT_EQ(reply->error(), refusal);
  }
  // Another connection of the same user gets no second place in the line.
  ServiceClient other(root_);
  HlmMsg msg = logRequest();
  EXPECT_EQ(other.call(msg, 9)->error(), refusal);

  std::ofstream(release_) << "";
  std::set<std::uint64_t> answered;
  for (int i = 0; i < 3; ++i) {
    const auto reply = client_->receive();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_error()) << reply->error();
    EXPECT_EQ(reply->log_response().log(), "log show\n");
    answered.insert(reply->client_data());
  }
  EXPECT_EQ(answered, (std::set<std::uint64_t>{1, 2, 3}));
  // The line is free again.
  EXPECT_FALSE(other.call(logRequest(), 10)->has_error());
}

class UpdateLineTest : public ::testing::Test {
 protected:
  static constexpr uid_t kVictim = 65533;
  static constexpr uid_t kStranger = 65534;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs the superuser";
    root_.openToOtherUsers();
    fs::create_directories(root_ / kUpdateFolder);
    // As installed: the superuser's folder where every user may make a socket, under the
    // sticky rule.
    fs::permissions(root_ / kUpdateFolder, fs::perms(01777));
  }

  TemporaryRoot root_;
};

TEST_F(UpdateLineTest, RootsLineReachesTheUsersAgentAndNeverAStrangersSquattedSocket) {
  const upwarden::testing::RecordingScript script((root_ / kUserInitScript).string());
  {
    DaemonProcess agent(root_, UPWARDEN_PATH, {});
    // Until the agent listens, connecting fails and nothing is sent.
    ASSERT_TRUE(platform::testing::waitUntil(
        [] { return !upwarden::UpdateLineSender::send(::getuid(), "update --token=abc"); }));
    // The script records a run one word at a time: its line is whole once it ends.
    const std::vector<std::string> run{"[update][--token=abc]"};
    EXPECT_TRUE(platform::testing::waitUntil([&] { return script.calls() == run; }))
        << ::testing::PrintToString(script.calls());
  }

  // The stranger binds the victim's name before the victim's agent runs.
  ASSERT_EQ(::seteuid(kStranger), 0);
  auto squatted = platform::bindLocalSocket(upwarden::UpdateSocket::pathForUser(kVictim),
                                            platform::SocketType::stream, 0666, 1);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_TRUE(squatted);

  const auto refused = upwarden::UpdateLineSender::send(kVictim, "update --token=secret");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EPERM);
  // The stranger's socket is not even connected to.
  ASSERT_FALSE(platform::setNonBlocking(squatted.value().get()));
  const auto connection = platform::acceptConnection(squatted.value().get());
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().code, EAGAIN);
}

}  // namespace
}  // namespace e2e
