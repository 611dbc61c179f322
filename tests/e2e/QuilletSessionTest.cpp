// The whole product under a temporary root, installed as scripts/install-product.sh lays
// it out: the daemon, the agent, and the main application's double driving the demo
// session (scripts/demo/session.txt), with the simulated engine, networks and addresses.
// Run as root, the programs run as nobody, as scripts/run.sh has them: as root the agent
// would not start the main application's instances that show its notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/DaemonProcess.h"
#include "tests/e2e/ProgramProcess.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kMainApp = "/Applications/VYR! Tulnet.app/Contents/MacOS/VYR! Tulnet";
constexpr const char* kAgent =
    "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet";
constexpr const char* kWarrend = "/usr/sbin/warrend";
// Where the main application's instances that the agent starts write (the session waits
// on it too).
constexpr const char* kLaunchedOutput = "/var/log/main-app.log";
// The demo's VPN address (scripts/demo/addresses.plist).
constexpr const char* kVpnAddress = "203.0.113.9";
// Generous: a loaded two-core machine runs three of the product's programs here, each
// waiting on real sockets and the simulated engine's real delays.
constexpr auto kSessionLimit = 240s;
constexpr auto kQuitLimit = 30s;

class QuilletSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed =
        platform::ProcessRunner().run(VYR_SOURCE_DIR "/scripts/install-product.sh",
                                      {root_.path().string(), VYR_BUILD_DIR, "--demo"}, 120s,
                                      platform::ProcessRunner::Output::kCombined);
    ASSERT_TRUE(installed.succeeded()) << installed.output;
    fs::create_directories(root_ / "/home");
    fs::create_directories(root_ / "/run/user");
    fs::permissions(root_ / "/run/user", fs::perms::owner_all);
    fs::create_directories((root_ / kLaunchedOutput).parent_path());
    std::ofstream(root_ / kLaunchedOutput);

    std::vector<std::string> warrend{(root_ / kWarrend).string()};
    if (user_) {
      // The daemon trusts only folders of its own user; every program keeps its state here.
      const auto handedOver = platform::ProcessRunner().run(
          "/bin/chown",
          {"-R", std::to_string(user_->uid) + ":" + std::to_string(user_->gid),
           root_.path().string()},
          60s, platform::ProcessRunner::Output::kCombined);
      ASSERT_TRUE(handedOver.succeeded()) << handedOver.output;
      warrend = ProgramProcess::commandAs(*user_, std::move(warrend));
    }
    daemon_ = std::make_unique<DaemonProcess>(
        root_, warrend.front(), std::vector<std::string>(warrend.begin() + 1, warrend.end()));
    ASSERT_TRUE(daemon_->waitUntilServing());
  }

  std::unique_ptr<ProgramProcess> startAgent(std::vector<std::string> arguments = {},
                                             bool discardErrors = false) const {
    return std::make_unique<ProgramProcess>(
        (root_ / kAgent).string(),
        ProgramProcess::Options{
            .arguments = arguments,
            .discardErrors = discardErrors,
            .environment = {"MAIN_APP_DOUBLE_OUTPUT=" + (root_ / kLaunchedOutput).string()},
            .user = user_});
  }

  bool agentServing() const {
    return platform::testing::waitUntil(
        [&] { return fs::exists(root_ / "/run/user/vyrtulnet-xpc/Quillet"); }, 60s);
  }

  // The main application driving the session in `session`.
  std::unique_ptr<ProgramProcess> startMainApp(const std::string& session) const {
    return std::make_unique<ProgramProcess>(
        (root_ / kMainApp).string(), ProgramProcess::Options{.input = session, .user = user_});
  }

  std::string writeSession(const std::string& lines) const {
    const std::string path = (root_ / "/session.txt").string();
    std::ofstream(path) << lines;
    return path;
  }

  // The status of the one VPN service the agent installed through the daemon.
  std::int32_t serviceStatus() const {
    const platform::PropertyValue inForce(platform::netconfig::Preferences::inForce());
    const platform::PropertyValue* services = inForce.find("NetworkServices");
    if (!services || !services->asDictionary() || services->asDictionary()->size() != 1) {
      return platform::netconfig::kConnectionInvalid;
    }
    return platform::netconfig::ConnectionStatusStore::read(
        services->asDictionary()->begin()->first);
  }

  std::string launchedOutput() const {
    std::ifstream file(root_ / kLaunchedOutput);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The agent's log file, in its application group's container.
  std::string agentLog() const {
    std::string text;
    const fs::path containers = root_ / "/home/Library/Group Containers";
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(containers, error)) {
      if (entry.path().filename() != "application.log") continue;
      std::ifstream file(entry.path());
      text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
  }

  const std::optional<ProgramProcess::User> user_ = ProgramProcess::unprivilegedUserWhenRoot();
  TemporaryRoot root_;
  const platform::testing::ScopedEnvironment home_{"HOME", (root_ / "/home").string()};
  const platform::testing::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR",
                                                      (root_ / "/run/user").string()};
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(QuilletSessionTest, TheDemoSessionConnectsChangesNetworkDisconnectsAndQuits) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const auto mainApp = startMainApp(VYR_SOURCE_DIR "/scripts/demo/session.txt");

  ASSERT_EQ(mainApp->waitForExit(kSessionLimit), 0) << mainApp->output() << agent->output();
  const std::string session = mainApp->output();
  const auto at = [&](std::string_view text) { return session.find(text); };
  ASSERT_NE(at("callback transitionConnected"), std::string::npos) << session;
  EXPECT_NE(session.find(kVpnAddress, at("reply ipInfo:")), std::string::npos) << session;
  EXPECT_LT(at("callback transitionConnected"), at("callback transitionDisconnected")) << session;
  EXPECT_LT(at("callback transitionDisconnected"), at("reply prepareForTerminate:")) << session;
  EXPECT_NE(at("ended"), std::string::npos) << session;
  // Joining an open network while disconnected: the offer to connect reached the main
  // application's background instance, with the product's texts.
  const std::string launched = launchedOutput();
  const auto offer = launched.find("(background) notification: ");
  ASSERT_NE(offer, std::string::npos) << launched << agent->output();
  const std::string line = launched.substr(offer, launched.find('\n', offer) - offer);
  EXPECT_GT(line.size(), std::string_view("(background) notification: ").size()) << line;
  EXPECT_EQ(launched.find("callback deliverNotification"), std::string::npos) << launched;

  EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected);
  // The menu bar showed the connection, then the end of it.
  const std::string menuBar = agent->output();
  const auto connected = menuBar.find("Status: Connected");
  ASSERT_NE(connected, std::string::npos) << menuBar;
  EXPECT_NE(menuBar.find("Status: Not connected", connected), std::string::npos) << menuBar;
}

TEST_F(QuilletSessionTest, QuittingWhileConnectedDisconnectsFirstThenRepliesAndExits) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const auto mainApp =
      startMainApp(writeSession("connectToOptimalWithReason: 129\n"
                                "wait transitionConnected 90\n"
                                "prepareForTerminate:\n"
                                "wait prepareForTerminate: 60\n"));

  ASSERT_EQ(mainApp->waitForExit(kSessionLimit), 0) << mainApp->output() << agent->output();
  EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected);
  // The agent's quitting is the reason of the disconnect.
  EXPECT_NE(agentLog().find("Disconnecting  (1)"), std::string::npos) << agentLog();
}

TEST_F(QuilletSessionTest, CommandLineModesPrintTheirLineAndExit) {
  {
    // No VPN name was ever stored.
    const auto agent = startAgent({"vpnname"}, true);
    EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
    EXPECT_EQ(agent->output(), "vpnname:");
  }
  {
    const auto agent = startAgent({"ypmQuery"}, true);
    EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
    // The product id comes from the bundle's in-product messaging settings.
    const std::string line = agent->output();
    EXPECT_TRUE(line.starts_with("ypmQuery:{\"p_pro\":\"42\"")) << line;
    EXPECT_TRUE(line.ends_with("}\n")) << line;
  }
}

}  // namespace
}  // namespace e2e
