// The product as installed on a machine: installed by root, the daemon running as root,
// the agent and the main application's double as a member of the product's group
// (nobody, whose group nogroup the daemon is told to serve), and a stranger beside them.
// The daemon and the member's programs share the folders under the root that the
// installation made for them; the stranger can use none of them. Needs the superuser.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto/Digest.h"
#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/testing/ListeningSocket.h"
#include "platform/runtime/testing/LoopbackListener.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/ConnectionRulesLog.h"
#include "tests/e2e/DaemonProcess.h"
#include "tests/e2e/InstalledPaths.h"
#include "tests/e2e/MainAppStates.h"
#include "tests/e2e/OutsideServicesProcess.h"
#include "tests/e2e/ProgramProcess.h"
#include "warrend/GpbIntConnection.h"
#include "warrend/PeerTrust.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace installed;
using platform::netconfig::ConnectionEngine;

constexpr const char* kHubLog = "/var/log/hub.log";
// What the member's programs write in, besides their own home and runtime folders.
constexpr const char* kSharedFolders[] = {
    "/var/run/distnotify",
    "/var/run/netconfig/connections",
    "/var/run/netconfig/machine",
    "/var/run/racoon",
    "/Library/Application Support/VyrTulnet/run/update",
};
// The most threads a member's agent may run: some 30 of its own, and a few for its
// outside requests, however many of them come at once.
constexpr std::size_t kAgentThreadLimit = 64;
// Another user, in no group the daemon serves.
constexpr uid_t kStranger = 65533;
constexpr auto kSessionLimit = 240s;
constexpr auto kQuitLimit = 30s;
// Sets the kill switch on and connects; the VPN is up once it echoes "up".
constexpr const char* kKillSwitchOnAndConnect =
    "setKillSwitch:allowAccessToLocalNetworks:completion: true false\n"
    "wait setKillSwitch:allowAccessToLocalNetworks:completion: 30\n"
    "connectToOptimalWithReason: 129\n"
    "wait transitionConnected 90\n"
    "echo up\n";

// Runs `body` in a child process as `user` (no supplementary groups) and returns its
// exit status.
template <typename Body>
int asUser(const ProgramProcess::User& user, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when `user` can make and remove an entry in `folder`, else the errno that stopped it.
int entryMadeAndRemovedAs(const ProgramProcess::User& user, const fs::path& folder) {
  return asUser(user, [&] {
    const std::string entry = (folder / "probe").string();
    const int fd = ::open(entry.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return ::unlink(entry.c_str()) == 0 ? 0 : errno;
  });
}

// What the agent logs when the service refuses its stop.
std::string refusedStopLine() {
  return "Disconnect using a system configuration framework failed: " +
         std::to_string(ConnectionEngine::kStopRefusedCode);
}

std::string fileText(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kActivated = "kill switch asked: activate";
constexpr std::string_view kDeactivated = "kill switch asked: deactivate";

// Whether the kill-switch script, told to block the traffic for the first connect and to
// let it out for the disconnect after it, was told to block it again. Turning the switch
// on writes a "deactivate" before any connect, so the order counts from the first
// "activate".
bool blockedAgainAfterTheDisconnect(const std::string& hub) {
  const auto off = hub.find(kDeactivated, hub.find(kActivated));
  return off != std::string::npos && hub.find(kActivated, off) != std::string::npos;
}

// The threads of process `pid`; 0 once it is gone.
std::size_t threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// How the agent names a network in its log.
std::string loggedName(const std::string& ssid) {
  return platform::hexLower(platform::crypto::sha1(ssid).value_or(""));
}

class InstalledLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs the superuser: the daemon runs as root and the agent as nobody";
    }
    member_ = ProgramProcess::unprivilegedUserWhenRoot();
    if (!member_) GTEST_SKIP() << "needs the user nobody and the group nogroup";
    const group* memberGroup = ::getgrgid(member_->gid);
    ASSERT_NE(memberGroup, nullptr);
    productGroup_.emplace(warrend::PeerTrust::kGroupVariable, memberGroup->gr_name);

    root_.openToOtherUsers();
    const auto installed = platform::ProcessRunner().run(
        VYR_SOURCE_DIR "/scripts/install-product.sh",
        {root_.path().string(), VYR_BUILD_DIR, "--demo"}, e2e::installed::kInstallLimit,
        platform::ProcessRunner::Output::kCombined);
    ASSERT_TRUE(installed.succeeded()) << installed.output;
    // The member's own: its home, its runtime folder, and where the main application's
    // double writes.
    makeMembers("/home", 0755);
    fs::create_directories(root_ / "/run");
    makeMembers("/run/user", 0700);
    fs::create_directories(root_ / "/var/log");
    std::ofstream(root_ / kLaunchedOutput);
    ASSERT_EQ(::chown((root_ / kLaunchedOutput).c_str(), member_->uid, member_->gid), 0);

    daemon_ = std::make_unique<DaemonProcess>(root_, (root_ / kWarrend).string(),
                                              std::vector<std::string>{});
    ASSERT_TRUE(daemon_->waitUntilServing());
  }

  void makeMembers(const std::string& productPath, mode_t mode) const {
    fs::create_directories(root_ / productPath);
    ASSERT_EQ(::chown((root_ / productPath).c_str(), member_->uid, member_->gid), 0);
    ASSERT_EQ(::chmod((root_ / productPath).c_str(), mode), 0);
  }

  std::unique_ptr<ProgramProcess> startAsMember(const char* productPath,
                                                ProgramProcess::Options options) const {
    options.user = member_;
    return std::make_unique<ProgramProcess>((root_ / productPath).string(), std::move(options));
  }

  // The member's agent, whose instances of the main application write to their file.
  std::unique_ptr<ProgramProcess> startAgent() const {
    return startAsMember(
        kAgent, {.environment = {"MAIN_APP_DOUBLE_OUTPUT=" + (root_ / kLaunchedOutput).string()}});
  }

  bool agentServing() const {
    return platform::testing::waitUntil(
        [&] { return platform::testing::socketListening((root_ / kAgentSocket).string()); }, 60s);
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

  // A member's main application turns the kill switch on, connects and disconnects, in
  // `mainApp`; returns once the service's refusal of that disconnect reached the agent.
  void connectThenHaveTheDisconnectRefused(std::unique_ptr<ProgramProcess>& mainApp) const {
    const fs::path session = root_ / "/home/refused-stop.txt";
    std::ofstream(session) << kKillSwitchOnAndConnect << "disconnectWithReason: 128\n"
                           << "echo disconnect asked\n";
    mainApp = startAsMember(kMainApp, {.input = session.string()});
    ASSERT_TRUE(mainApp->waitForOutput("disconnect asked", kSessionLimit))
        << mainApp->output() << agentLog();
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return agentLog().find(refusedStopLine()) != std::string::npos; }, 30s))
        << "the service's refusal never reached the agent\n"
        << agentLog();
  }

  // Where the installed agent sends its captive-portal check from its next start.
  void pointCaptivePortalCheckAt(const std::string& address) const {
    const std::string info =
        (root_ /
         "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/"
         "Contents/Info.plist")
            .string();
    const auto read = platform::PropertyList::readFile(info);
    ASSERT_TRUE(read && read->asDictionary());
    auto values = *read->asDictionary();
    values["CaptiveDetectionURL"] = address;
    ASSERT_FALSE(platform::PropertyList::writeFile(info, platform::PropertyValue(values),
                                                   platform::PropertyList::Format::Xml, 0644));
  }

  std::string agentLog() const {
    std::string text;
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(root_ / "/home/Library/Group Containers", error)) {
      if (entry.path().filename() == "application.log") text += fileText(entry.path());
    }
    return text;
  }

  std::optional<ProgramProcess::User> member_;
  std::optional<platform::testing::ScopedEnvironment> productGroup_;
  TemporaryRoot root_;
  const platform::testing::ScopedEnvironment home_{"HOME", (root_ / "/home").string()};
  const platform::testing::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR",
                                                      (root_ / "/run/user").string()};
  const platform::testing::ScopedEnvironment noProxy_{"no_proxy", "127.0.0.1"};
  std::unique_ptr<DaemonProcess> daemon_;
};

// The demo session: connect, the kill switch on and off, changes of network, disconnect,
// a notification through a background instance of the main application, quit.
TEST_F(InstalledLayoutTest, AMembersAgentConnectsAndDisconnectsThroughTheDaemonRunningAsRoot) {
  const OutsideServicesProcess outside(root_, {});
  ASSERT_TRUE(outside.ready()) << outside.output();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const auto mainApp =
      startAsMember(kMainApp, {.input = VYR_SOURCE_DIR "/scripts/demo/session.txt"});

  ASSERT_EQ(mainApp->waitForExit(kSessionLimit), 0)
      << mainApp->output() << agent->output() << agentLog();
  const std::string session = mainApp->output();
  const auto at = [&](std::string_view text) { return session.find(text); };
  ASSERT_NE(at("callback transitionConnected"), std::string::npos) << session;
  EXPECT_EQ(connectStatesFault(session), "") << session << agentLog();
  // The daemon, as root, ran the kill-switch script each way for the member.
  const std::string hub = fileText(root_ / kHubLog);
  const auto activated = hub.find(kActivated);
  ASSERT_NE(activated, std::string::npos) << hub << session;
  EXPECT_NE(hub.find(kDeactivated, activated), std::string::npos) << hub;
  EXPECT_FALSE(fs::exists(root_ / "/var/run/killswitch.active"));
  EXPECT_NE(fileText(root_ / kLaunchedOutput).find("(background) notification: "),
            std::string::npos)
      << fileText(root_ / kLaunchedOutput) << agentLog();

  EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected);
  EXPECT_EQ(agentLog().find("Failed to watch"), std::string::npos) << agentLog();
}

// The user's connect asked while a slow stop goes on follows that stop: the kill switch
// lets the traffic out for the disconnect and blocks it again for the connect, nothing is
// told "connected" before the new connection is up, and the VPN ends connected.
TEST_F(InstalledLayoutTest, TheUsersConnectDuringASlowStopFollowsIt) {
  platform::netconfig::ConnectionEngine::Behaviour slow;
  slow.disconnectDelay = 40s;
  ASSERT_FALSE(platform::netconfig::ConnectionEngine::writeControlFile(slow));
  const OutsideServicesProcess outside(root_, {});
  ASSERT_TRUE(outside.ready()) << outside.output();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const fs::path session = root_ / "/home/slow-stop.txt";
  std::ofstream(session) << "setKillSwitch:allowAccessToLocalNetworks:completion: true false\n"
                            "wait setKillSwitch:allowAccessToLocalNetworks:completion: 30\n"
                            "connectToOptimalWithReason: 129\n"
                            "wait transitionConnected 90\n"
                            "echo up\n"
                            "disconnectWithReason: 128\n"
                            // The agent let the traffic out for the disconnect: its stop
                            // is under way.
                            "wait-line /var/log/hub.log 60 kill switch asked: activate\n"
                            "wait-line /var/log/hub.log 60 kill switch asked: deactivate\n"
                            "echo connect during the stop\n"
                            "connectToOptimalWithReason: 129\n"
                            "wait transitionConnected 120\n"
                            "echo up again\n"
                            "vpnGlobalStatus:\n"
                            "wait vpnGlobalStatus: 30\n"
                            // Quitting disconnects: not before the hub's lines are read.
                            "wait-line /home/slow-stop-checked.txt 120 checked\n"
                            "prepareForTerminate:\n";
  const auto mainApp = startAsMember(kMainApp, {.input = session.string()});
  // The connect blocks the traffic as soon as it is asked, not once the 40 s stop is over.
  ASSERT_TRUE(mainApp->waitForOutput("connect during the stop", kSessionLimit))
      << mainApp->output() << agentLog();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return blockedAgainAfterTheDisconnect(fileText(root_ / kHubLog)); }, 10s))
      << fileText(root_ / kHubLog) << agentLog();
  ASSERT_TRUE(mainApp->waitForOutput("up again", kSessionLimit)) << mainApp->output() << agentLog();
  const std::string heard = mainApp->output();
  const std::size_t during = heard.find("connect during the stop");
  ASSERT_NE(during, std::string::npos) << heard;
  // One "connected" before the disconnect, one for the connect that followed the stop.
  EXPECT_EQ(linesWith(heard, "callback transitionConnected").size(), 2u) << heard << agentLog();
  EXPECT_EQ(heard.find("callback error:", during), std::string::npos) << heard;
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected) << agentLog();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return linesWith(mainApp->output(), "reply vpnGlobalStatus:").size() == 1; }, 30s))
      << mainApp->output();
  const auto status = linesWith(mainApp->output(), "reply vpnGlobalStatus:");
  ASSERT_FALSE(status.empty());
  EXPECT_NE(status.back().find("vpnStatus = \"connected\""), std::string::npos) << status.back();
  // The daemon ran the kill-switch script: on for the first connect, off once for the
  // disconnect, on again for the connect that followed it.
  const std::string hub = fileText(root_ / kHubLog);
  const auto first = hub.find(kActivated);
  ASSERT_NE(first, std::string::npos) << hub;
  const auto off = hub.find(kDeactivated, first);
  ASSERT_NE(off, std::string::npos) << hub;
  EXPECT_NE(hub.find(kActivated, off), std::string::npos) << hub << agentLog();
  EXPECT_EQ(hub.find(kDeactivated, off + 1), std::string::npos) << hub;
  EXPECT_NE(agentLog().find("Connect with reason 129, postponing till disconnect is complete"),
            std::string::npos)
      << agentLog();
  std::ofstream(root_ / "/home/slow-stop-checked.txt") << "checked\n";
  EXPECT_EQ(agent->waitForExit(kQuitLimit + 40s), 0) << agent->output();
}

// A disconnect the service refused stays the user's: the kill switch let the traffic out
// for it, and when the VPN ends by itself some 20 s later, nothing connects it again or
// blocks the traffic.
TEST_F(InstalledLayoutTest, TheVpnsEndAfterARefusedDisconnectIsNoDropToReconnect) {
  ConnectionEngine::Behaviour refusing;
  refusing.outcome = ConnectionEngine::Outcome::kDrop;
  // Counted from the VPN's start, a moment before the user's disconnect.
  refusing.dropDelay = 21s;
  refusing.refuseStop = true;
  ASSERT_FALSE(ConnectionEngine::writeControlFile(refusing));
  const OutsideServicesProcess outside(root_, {});
  ASSERT_TRUE(outside.ready()) << outside.output();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  std::unique_ptr<ProgramProcess> mainApp;
  ASSERT_NO_FATAL_FAILURE(connectThenHaveTheDisconnectRefused(mainApp));
  const std::size_t refused = agentLog().find(refusedStopLine());
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected);
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return serviceStatus() == platform::netconfig::kConnectionDisconnected; }, 30s))
      << "the VPN never ended\n"
      << agentLog();
  // The agent decided what the end is as it told the main application of it.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] {
        const std::string heard = mainApp->output();
        return heard.find("callback transitionDisconnected", heard.find("disconnect asked")) !=
               std::string::npos;
      },
      60s))
      << mainApp->output() << agentLog();
  // The rules decide whether the end is a drop as they take it up. A drop that the session
  // manager saw would reach them a moment later; the wait outlasts that many times over.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return whereRulesTookUpTheEnd(agentLog(), refused) != std::string::npos; }, 60s))
      << agentLog();
  std::this_thread::sleep_for(8s);

  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected) << agentLog();
  const std::string log = agentLog();
  EXPECT_EQ(log.find(kDropTaken), std::string::npos) << log;
  EXPECT_EQ(log.find(kDropReconnect), std::string::npos) << log;
  EXPECT_EQ(linesWith(log, "System configuration asked to connect").size(), 1u) << log;
  // The kill-switch script was told to block the traffic for the connect and to let it out
  // for the disconnect, and never to block it again.
  const std::string hub = fileText(root_ / kHubLog);
  const auto on = hub.find(kActivated);
  ASSERT_NE(on, std::string::npos) << hub;
  const auto off = hub.find(kDeactivated, on);
  ASSERT_NE(off, std::string::npos) << hub << log;
  EXPECT_EQ(hub.find(kActivated, off), std::string::npos) << hub << log;
  EXPECT_FALSE(fs::exists(root_ / "/var/run/killswitch.active"));
}

// After a disconnect the service refused, the VPN is still up: the user's connect is
// carried out at once, without waiting for a stop, and blocks the traffic again.
TEST_F(InstalledLayoutTest, TheUsersConnectAfterARefusedDisconnectIsCarriedOutAtOnce) {
  ConnectionEngine::Behaviour refusing;
  refusing.refuseStop = true;
  ASSERT_FALSE(ConnectionEngine::writeControlFile(refusing));
  const OutsideServicesProcess outside(root_, {});
  ASSERT_TRUE(outside.ready()) << outside.output();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  // The user's connect comes once the refusal has reached the agent, not while its stop
  // may still be under way.
  std::unique_ptr<ProgramProcess> refused;
  ASSERT_NO_FATAL_FAILURE(connectThenHaveTheDisconnectRefused(refused));
  const fs::path session = root_ / "/home/connect-after-refusal.txt";
  // The status is asked once the kill switch blocks the traffic again (the hub's log then
  // holds activate, deactivate, activate): the connect has been carried out.
  std::ofstream(session) << "connectToOptimalWithReason: 129\n"
                            "echo connect asked\n"
                            "wait-line /var/log/hub.log 60 kill switch asked: activate\n"
                            "wait-line /var/log/hub.log 60 kill switch asked: deactivate\n"
                            "wait-line /var/log/hub.log 60 kill switch asked: activate\n"
                            "vpnGlobalStatus:\n"
                            "wait vpnGlobalStatus: 30\n"
                            "echo status asked\n";
  const auto mainApp = startAsMember(kMainApp, {.input = session.string()});
  ASSERT_TRUE(mainApp->waitForOutput("connect asked", kSessionLimit))
      << mainApp->output() << agentLog();
  // Within seconds, well before the agent's disconnect timer that a connect held behind a
  // stop would wait for.
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return blockedAgainAfterTheDisconnect(fileText(root_ / kHubLog)); }, 5s))
      << fileText(root_ / kHubLog) << mainApp->output() << agentLog();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return fs::exists(root_ / "/var/run/killswitch.active"); }, 5s))
      << fileText(root_ / kHubLog);

  ASSERT_TRUE(mainApp->waitForOutput("status asked", 60s)) << mainApp->output() << agentLog();
  const auto status = linesWith(mainApp->output(), "reply vpnGlobalStatus:");
  ASSERT_FALSE(status.empty()) << mainApp->output();
  EXPECT_NE(status.back().find("vpnStatus = \"connected\""), std::string::npos)
      << status.back() << agentLog();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected) << agentLog();
  const std::string log = agentLog();
  EXPECT_NE(log.find(refusedStopLine()), std::string::npos) << log;
  EXPECT_EQ(log.find("Connect held until the VPN is down"), std::string::npos) << log;
}

// The captive-portal check of a member's agent goes to a host that takes connections and
// never answers, as many captive networks do before their login, while root swaps two
// valid machine states as fast as it can: each swap is a change of network that the
// agent's rules take up with a check. Its checks share their requests, which wait their
// turn for a few connections, so its threads stay few during the burst and after it, and
// it goes on to see the network joined next.
TEST_F(InstalledLayoutTest, ABurstOfNetworkChangesOnASilentNetworkKeepsTheAgentsThreadsFew) {
  const OutsideServicesProcess outside(root_, {});
  ASSERT_TRUE(outside.ready()) << outside.output();
  const platform::testing::LoopbackListener silent;
  pointCaptivePortalCheckAt("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();

  // Two open Wi-Fi networks, one in the machine's state and one beside it.
  const auto storeOn = [](const char* ssid, std::int64_t security) {
    auto state = platform::netconfig::NetworkState::laptop();
    state.joinWiFi(ssid, security);
    return state.store();
  };
  const fs::path machine = fs::path(platform::netconfig::NetworkState::path()).parent_path();
  ASSERT_FALSE(storeOn("BurstB", 0));
  fs::rename(machine / "state.plist", machine / "b");
  ASSERT_FALSE(storeOn("BurstA", 0));
  std::size_t most = 0;
  const auto sampleFor = [&](std::chrono::seconds span) {
    for (const auto end = std::chrono::steady_clock::now() + span;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
      most = std::max(most, threadsOf(agent->pid()));
    }
  };
  sampleFor(2s);
  const std::size_t before = most;
  std::atomic<bool> bursting{true};
  std::atomic<long> swaps{0};
  std::thread burst([&] {
    while (bursting) {
      if (::renameat2(AT_FDCWD, (machine / "state.plist").c_str(), AT_FDCWD,
                      (machine / "b").c_str(), RENAME_EXCHANGE) != 0) {
        return;
      }
      ++swaps;
    }
  });
  sampleFor(5s);
  bursting = false;
  burst.join();
  sampleFor(10s);
  EXPECT_GT(swaps.load(), 1000) << "the burst made too few changes to tell";
  EXPECT_LE(most, kAgentThreadLimit) << before << " threads before the burst";
  ASSERT_NE(threadsOf(agent->pid()), 0u) << agent->output();

  ASSERT_FALSE(storeOn("NextNet", 4));
  const std::string seen = "Connection rules - networks changed: '" + loggedName("NextNet") + "'";
  EXPECT_TRUE(
      platform::testing::waitUntil([&] { return agentLog().find(seen) != std::string::npos; }, 60s))
      << agentLog().substr(agentLog().size() - std::min<std::size_t>(agentLog().size(), 4000));
}

TEST_F(InstalledLayoutTest, AStrangerGetsPingAndNothingElse) {
  const ProgramProcess::User stranger{kStranger, kStranger};
  const auto requests = asUser(stranger, [&] {
    ServiceClient client(root_);
    const auto pong = client.call(request(HLM_REQ_PING));
    if (!pong || pong->has_error()) return 1;
    for (const HlmMsgOpcode opcode :
         {HLM_REQ_GET_VPN_NAME, HLM_REQ_GET_KILL_SWITCH, HLM_REQ_SET_KILL_SWITCH,
          HLM_REQ_GET_PROFILE, HLM_REQ_GET_KOACCOUNT}) {
      const auto reply = client.call(request(opcode));
      if (!reply || reply->error() != warrend::GpbIntConnection::kPermissionDenied) return 2;
    }
    const auto uninstall = client.call(request(HLM_REQ_UNINSTALL));
    return uninstall && uninstall->has_error() ? 0 : 3;
  });
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(fileText(root_ / kHubLog).find("uninstall"), std::string::npos);

  for (const char* folder : kSharedFolders) {
    SCOPED_TRACE(folder);
    struct stat info {};
    ASSERT_EQ(::lstat((root_ / folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, member_->gid);
    EXPECT_EQ(info.st_mode & 0007, 0u) << std::oct << info.st_mode;
    EXPECT_EQ(entryMadeAndRemovedAs(*member_, root_ / folder), 0);
    EXPECT_EQ(entryMadeAndRemovedAs(stranger, root_ / folder), EACCES);
  }
}

}  // namespace
}  // namespace e2e
