// The whole product under a temporary root, installed as scripts/install-product.sh lays
// it out: the daemon, the agent, and the main application's double driving the demo
// session (scripts/demo/session.txt), with the simulated engine, networks and addresses,
// and the outside services answered on loopback by vyr-outside-services.
// Run as root, the programs run as nobody, as scripts/run.sh has them: as root the agent
// would not start the main application's instances that show its notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/ListeningSocket.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "tests/e2e/ConnectionRulesLog.h"
#include "tests/e2e/DaemonProcess.h"
#include "tests/e2e/InstalledPaths.h"
#include "tests/e2e/MainAppStates.h"
#include "tests/e2e/OutsideServicesProcess.h"
#include "tests/e2e/ProgramProcess.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace installed;

// The demo's VPN address (scripts/demo/addresses.plist): a loopback one, since the agent
// pings the VPN server's address for its connection events.
constexpr const char* kVpnAddress = "127.0.0.9";
// The agent's settings suite (its bundle's "SuiteName"): the application group whose
// settings the notification alert service reads too.
constexpr const char* kSuite = "58QKT2ZV1M.com.trunex.osx.tulnet";
constexpr const char* kBellwick =
    "/Applications/VYR! Tulnet.app/Contents/XPCServices/Bellwick.xpc/bellwick";
// Where the agent keeps the telemetry events it has not sent.
constexpr const char* kTelemetryCache =
    "/home/Library/Application Support/VyrTulnet/config/pemmit.cache";
// Generous: a loaded two-core machine runs three of the product's programs here, each
// waiting on real sockets and the simulated engine's real delays.
constexpr auto kSessionLimit = 240s;
constexpr auto kQuitLimit = 30s;
// How long the agent may take to start, as far as serving its socket.
constexpr auto kStartLimit = 60s;
// A connection event leaves 3 s after the connection changed, once its pings are done.
constexpr auto kEventLimit = 60s;
// How long the VPN may take to get where the agent decided it goes, a connect included;
// a main application asks its status every half second meanwhile.
constexpr auto kStatusLimit = 120s;
constexpr int kStatusQuestions = 2 * 120;
// How long after the agent dropped a held connect the service would have been asked to
// start it, had the connect gone on: about a second as measured, more under load.
constexpr auto kDroppedConnectStart = 10s;
constexpr std::string_view kConnected = "vpnStatus = \"connected\"";
constexpr std::string_view kDisconnected = "vpnStatus = \"disconnected\"";

// The session steps that turn the kill switch on and connect to the optimal location.
constexpr std::string_view kKillSwitchOnAndConnect =
    "setKillSwitch:allowAccessToLocalNetworks:completion: true false\n"
    "wait setKillSwitch:allowAccessToLocalNetworks:completion: 30\n"
    "connectToOptimalWithReason: 129\nwait transitionConnected 90\n";

class QuilletSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed = platform::ProcessRunner().run(
        VYR_SOURCE_DIR "/scripts/install-product.sh",
        {root_.path().string(), VYR_BUILD_DIR, "--demo"}, e2e::installed::kInstallLimit,
        platform::ProcessRunner::Output::kCombined);
    ASSERT_TRUE(installed.succeeded()) << installed.output;
    fs::create_directories(root_ / "/home");
    fs::create_directories(root_ / "/run/user");
    fs::permissions(root_ / "/run/user", fs::perms::owner_all);
    fs::create_directories((root_ / kLaunchedOutput).parent_path());
    std::ofstream(root_ / kLaunchedOutput);
    startOutsideServices({});

    std::vector<std::string> warrend{(root_ / kWarrend).string()};
    handOverRoot();
    if (user_) warrend = ProgramProcess::commandAs(*user_, std::move(warrend));
    daemon_ = std::make_unique<DaemonProcess>(
        root_, warrend.front(), std::vector<std::string>(warrend.begin() + 1, warrend.end()));
    ASSERT_TRUE(daemon_->waitUntilServing());
  }

  void TearDown() override {
    if (outside_) {
      EXPECT_EQ(outside_->stop(), 0) << outside_->output();
    }
  }

  // The daemon trusts only folders of its own user; every program keeps its state here.
  void handOverRoot() const {
    if (!user_) return;
    const auto handedOver = platform::ProcessRunner().run(
        "/bin/chown",
        {"-R", std::to_string(user_->uid) + ":" + std::to_string(user_->gid),
         root_.path().string()},
        60s, platform::ProcessRunner::Output::kCombined);
    ASSERT_TRUE(handedOver.succeeded()) << handedOver.output;
  }

  // Points the installed product at the loopback outside services, in place of any
  // started before.
  void startOutsideServices(OutsideServicesProcess::Options options) {
    if (outside_) {
      ASSERT_EQ(outside_->stop(), 0) << outside_->output();
    }
    outside_ = std::make_unique<OutsideServicesProcess>(root_, options);
    ASSERT_TRUE(outside_->ready()) << outside_->output();
  }

  // Sets a value of the agent's settings before it starts.
  void setAgentSetting(const std::string& key, platform::PropertyValue value) const {
    const auto suite = platform::UserDefaults::create(kSuite);
    ASSERT_TRUE(suite);
    fs::create_directories(fs::path(suite->path()).parent_path());
    ASSERT_FALSE(platform::PropertyList::writeFile(
        suite->path(), platform::PropertyValue(platform::PropertyValue::Dictionary{{key, value}}),
        platform::PropertyList::Format::Xml, 0600));
    handOverRoot();
  }

  // Runs the lines of `session` in a main application of their own, until it printed
  // `until`.
  void runSessionStep(const std::string& session, std::string_view until) const {
    const auto mainApp = startMainApp(writeSession(session));
    ASSERT_TRUE(mainApp->waitForOutput(until, kSessionLimit)) << mainApp->output();
  }

  // The VPN status the agent tells a main application of its own that asks for it once.
  std::string statusNow() const {
    const auto mainApp = startMainApp(
        writeSession("vpnGlobalStatus:\nwait vpnGlobalStatus: 30\necho status asked\n"));
    EXPECT_TRUE(mainApp->waitForOutput("status asked", kSessionLimit)) << mainApp->output();
    const auto replies = linesWith(mainApp->output(), "reply vpnGlobalStatus:");
    return replies.empty() ? std::string() : replies.back();
  }

  // Asks the lines of `requests` at once in a main application of their own and waits
  // until the agent logged `decided`, which it writes once it has decided where they
  // leave the VPN. Only then does another main application ask the VPN status, again
  // and again: the first answer that holds `expected` comes back, else the last one
  // within the limit. The VPN may take a connect's time to get where it was decided, and
  // counts as connected until a stop has taken it down.
  std::string statusOnceDecided(const std::string& requests, std::string_view decided,
                                std::string_view expected) const {
    const std::size_t logged = agentLog().size();
    const auto asking = startMainApp(writeSession(requests));
    if (!platform::testing::waitUntil(
            [&] { return agentLog().find(decided, logged) != std::string::npos; }, kSessionLimit)) {
      ADD_FAILURE() << "never logged: " << decided << "\n" << asking->output() << agentLog();
      return {};
    }
    std::string questions;
    for (int question = 0; question < kStatusQuestions; ++question) {
      questions += "vpnGlobalStatus:\nwait vpnGlobalStatus: 30\nsleep 0.5\n";
    }
    const auto watching = startMainApp(writeSession(questions));
    std::string status;
    platform::testing::waitUntil(
        [&] {
          const std::string heard = watching->output();
          const auto reply = heard.rfind("reply vpnGlobalStatus:");
          if (reply != std::string::npos) {
            status = heard.substr(reply, heard.find('\n', reply) - reply);
          }
          return status.find(expected) != std::string::npos;
        },
        kStatusLimit);
    return status;
  }

  // The line the agent logs when it sees the VPN service's status change.
  static std::string serviceChangeLine(std::int32_t from, std::int32_t to) {
    return "System configuration connection state changed from " + std::to_string(from) + " to " +
           std::to_string(to);
  }

  // What the hub (the outside kill-switch script among others) was asked so far.
  std::string hubText() const {
    std::ifstream file(root_ / "/var/log/hub.log");
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Waits until the agent's log holds `text`.
  bool agentLogged(std::string_view text, std::chrono::seconds limit = kEventLimit) const {
    return whereLogged(text, 0, limit) != std::string::npos;
  }

  // Waits until the agent's log holds `text` past its first `from` characters, the ones
  // written before the step that is to write it; returns where, or npos when it did not
  // within `limit`.
  std::size_t whereLogged(std::string_view text, std::size_t from,
                          std::chrono::seconds limit = kEventLimit) const {
    std::size_t at = std::string::npos;
    platform::testing::waitUntil(
        [&] {
          at = agentLog().find(text, from);
          return at != std::string::npos;
        },
        limit);
    return at;
  }

  // Connects, disconnects and quits, each step once the agent made its connection event:
  // what the agent tracked has then all been handed to its telemetry.
  // Waits until the agent serves and has fetched the configuration that switches sending
  // off, then makes the events of one connection.
  void connectDisconnectAndQuitOnceSendingIsOff(ProgramProcess& agent) const {
    ASSERT_TRUE(agentServing()) << agent.output();
    ASSERT_TRUE(outside_->waitForOutput("remote configuration fetched (sending disabled)", 60s))
        << outside_->output();
    connectDisconnectAndQuit(agent);
  }

  void connectDisconnectAndQuit(ProgramProcess& agent) const {
    runSessionStep("connectToOptimalWithReason: 129\nwait transitionConnected 90\n",
                   "callback transitionConnected");
    ASSERT_TRUE(agentLogged("Sending pemmit event 13.4.1")) << agentLog();
    runSessionStep("disconnectWithReason: 128\nwait transitionDisconnected 60\n",
                   "callback transitionDisconnected");
    ASSERT_TRUE(agentLogged("Sending pemmit event 13.4.3")) << agentLog();
    const auto mainApp =
        startMainApp(writeSession("prepareForTerminate:\n"
                                  "wait prepareForTerminate: 60\n"));
    EXPECT_EQ(mainApp->waitForExit(kSessionLimit), 0) << mainApp->output();
    EXPECT_EQ(agent.waitForExit(kQuitLimit), 0) << agent.output();
  }

  // Quits the agent through the main application's request and waits for it to end.
  void quitAgent(ProgramProcess& agent) const {
    const auto mainApp =
        startMainApp(writeSession("prepareForTerminate:\nwait prepareForTerminate: 60\n"));
    EXPECT_EQ(mainApp->waitForExit(kSessionLimit), 0) << mainApp->output();
    EXPECT_EQ(agent.waitForExit(kQuitLimit), 0) << agent.output();
    // The next agent's service is known by its socket.
    fs::remove(root_ / kAgentSocket);
  }

  std::unique_ptr<ProgramProcess> startAgent(std::vector<std::string> arguments = {}) const {
    return std::make_unique<ProgramProcess>(
        (root_ / kAgent).string(),
        ProgramProcess::Options{
            .arguments = arguments,
            .environment = {"MAIN_APP_DOUBLE_OUTPUT=" + (root_ / kLaunchedOutput).string()},
            .user = user_});
  }

  bool agentServing() const {
    return platform::testing::waitUntil(
        [&] { return platform::testing::socketListening((root_ / kAgentSocket).string()); },
        kStartLimit);
  }

  // The main application driving the session in `session`.
  std::unique_ptr<ProgramProcess> startMainApp(const std::string& session) const {
    return std::make_unique<ProgramProcess>(
        (root_ / kMainApp).string(), ProgramProcess::Options{.input = session, .user = user_});
  }

  std::string writeSession(const std::string& lines) const {
    static int sessions = 0;
    const std::string path = (root_ / ("/session-" + std::to_string(++sessions) + ".txt")).string();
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
  // Loopback requests go straight to the outside services, whatever proxy is set.
  const platform::testing::ScopedEnvironment noProxy_{"no_proxy", "127.0.0.1"};
  std::unique_ptr<OutsideServicesProcess> outside_;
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
  EXPECT_EQ(connectStatesFault(session), "") << session;
  EXPECT_LT(session.find("callback transitionDisconnected", at("callback transitionConnected")),
            at("reply prepareForTerminate:"))
      << session;
  EXPECT_NE(at("ended"), std::string::npos) << session;
  // Joining an open network while disconnected: the offer to connect reached the main
  // application's background instance, with the product's texts.
  const std::string launched = launchedOutput();
  const auto offer = launched.find("(background) notification: ");
  ASSERT_NE(offer, std::string::npos) << launched << agent->output();
  const std::string line = launched.substr(offer, launched.find('\n', offer) - offer);
  EXPECT_GT(line.size(), std::string_view("(background) notification: ").size()) << line;
  EXPECT_EQ(launched.find("callback deliverNotification"), std::string::npos) << launched;
  // The network counted as online through the loopback captive-portal check, not after
  // waiting out an address that cannot be reached.
  EXPECT_GE(outside_->count("captive-portal check answered: open network"), 1u)
      << outside_->output();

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

TEST_F(QuilletSessionTest,
       AtFirstStartTheConfigurationTurnsTrackingOnAndEachConnectionEventArrives) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  // A fresh installation has no stored configuration: it fetches one at once.
  ASSERT_TRUE(outside_->waitForOutput("remote configuration fetched", 60s))
      << outside_->output() << agentLog();
  connectDisconnectAndQuit(*agent);

  ASSERT_EQ(outside_->stop(), 0) << outside_->output();
  const std::string served = outside_->output();
  // Each line is one event read from pemmit-send's envelope as the collector received it.
  for (const char* event :
       {"telemetry event received: connect success", "telemetry event received: disconnect"}) {
    const auto lines = linesWith(served, event);
    ASSERT_EQ(lines.size(), 1u) << event << "\n" << served;
    // Measured when the event was made: the pings to the maker's host and to the server
    // both ran (on loopback here), so every figure is set.
    EXPECT_EQ(lines.front().find("not measured"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("packet loss 0%"), std::string::npos) << lines.front();
  }
  EXPECT_EQ(linesWith(served, "telemetry post not understood").size(), 0u) << served;
}

TEST_F(QuilletSessionTest, WithSendingSwitchedOffRemotelyNothingReachesTheCollector) {
  startOutsideServices({.sendDisabled = true});
  handOverRoot();
  const auto agent = startAgent();
  // Tracking stays on: the events are made, and kept.
  connectDisconnectAndQuitOnceSendingIsOff(*agent);

  ASSERT_EQ(outside_->stop(), 0) << outside_->output();
  EXPECT_EQ(linesWith(outside_->output(), "telemetry event").size(), 0u) << outside_->output();
  EXPECT_EQ(linesWith(outside_->output(), "telemetry post not understood").size(), 0u)
      << outside_->output();
}

// The stored configuration keeps sending off across a restart: what was kept while it
// was off stays kept from the agent's first moment on.
TEST_F(QuilletSessionTest, ARestartWithSendingSwitchedOffSendsNothingKeptWhileItWasOff) {
  startOutsideServices({.sendDisabled = true});
  handOverRoot();
  {
    const auto agent = startAgent();
    connectDisconnectAndQuitOnceSendingIsOff(*agent);
    fs::remove(root_ / kAgentSocket);
  }
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] {
        std::error_code error;
        return fs::file_size(root_ / kTelemetryCache, error) > 0 && !error;
      },
      30s))
      << agentLog();

  // Restarted with the configuration it stored: nothing new is fetched.
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  quitAgent(*agent);

  ASSERT_EQ(outside_->stop(), 0) << outside_->output();
  EXPECT_EQ(linesWith(outside_->output(), "telemetry event").size(), 0u) << outside_->output();
  EXPECT_TRUE(fs::exists(root_ / kTelemetryCache));
}

// The country of the messaging pages' language id is the current locale's region (the
// first of LC_ALL, LC_CTYPE and LANG that names one), never the preferred languages'.
// One test a case, each with an agent of its own: side by side they stay well inside a
// test's time on a loaded machine.
struct LocaleCase {
  std::optional<std::string> language;
  std::optional<std::string> ctype;
  const char* lid;
};

void PrintTo(const LocaleCase& c, std::ostream* out) {
  *out << "LANGUAGE " << c.language.value_or("(unset)") << ", LC_CTYPE "
       << c.ctype.value_or("(unset)");
}

class QuilletSessionLocaleTest : public QuilletSessionTest,
                                 public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(QuilletSessionLocaleTest, TheBannerAddressCarriesTheCurrentLocalesCountry) {
  const LocaleCase& c = GetParam();
  const platform::testing::ScopedEnvironment all("LC_ALL", std::nullopt);
  const platform::testing::ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
  const platform::testing::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
  const platform::testing::ScopedEnvironment language("LANGUAGE", c.language);
  const platform::testing::ScopedEnvironment ctype("LC_CTYPE", c.ctype);
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const auto mainApp = startMainApp(writeSession("bannerURL:\nwait bannerURL: 30\n"));
  ASSERT_TRUE(mainApp->waitForOutput("reply bannerURL:", 60s)) << mainApp->output();
  EXPECT_NE(mainApp->output().find(c.lid), std::string::npos) << mainApp->output();
  quitAgent(*agent);
}

INSTANTIATE_TEST_SUITE_P(Locales, QuilletSessionLocaleTest,
                         ::testing::Values(LocaleCase{"fr_FR", std::nullopt, "p_lid=en-de&"},
                                           LocaleCase{"en:fr_FR", std::nullopt, "p_lid=en-de&"},
                                           LocaleCase{std::nullopt, "C.UTF-8", "p_lid=en-de&"},
                                           LocaleCase{"en:fr_FR", "it_IT.UTF-8", "p_lid=en-it&"}));

// The switch the user sets in the agent is the one the notification alert service reads
// when it starts.
TEST_F(QuilletSessionTest, TheNotificationServiceFollowsTheCrashReportingSwitchSetInTheAgent) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  for (const bool disabled : {true, false}) {
    SCOPED_TRACE(disabled ? "switched off by the user" : "switched on again");
    runSessionStep(std::string("setCrashReporterDisabledByUser: ") + (disabled ? "true" : "false") +
                       "\nvpnGlobalStatus:\n" + "wait vpnGlobalStatus: 30\n",
                   "reply vpnGlobalStatus:");
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] {
          const auto suite = platform::UserDefaults::create(kSuite);
          return suite && suite->boolForKey("crashReportingDisabledByUser") == disabled;
        },
        30s))
        << agentLog();

    fs::remove(root_ / "/run/user/vyrtulnet-xpc/Bellwick");
    const ProgramProcess bellwick((root_ / kBellwick).string(),
                                  ProgramProcess::Options{.user = user_});
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return fs::exists(root_ / "/run/user/vyrtulnet-xpc/Bellwick"); }, 30s))
        << bellwick.output();
    // It decides before it serves: a line it wrote by now is in its output within moments.
    EXPECT_EQ(bellwick.waitForOutput("Crash reporting started", disabled ? 2s : 30s), !disabled)
        << bellwick.output();
  }
  quitAgent(*agent);
}

TEST_F(QuilletSessionTest, AToasterRequestFromTheMainApplicationShowsTheToaster) {
  // The toaster tells the size of what it loaded in the agent's debug log.
  setAgentSetting("LogDebug", true);
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  const std::string page = outside_->address("messaging") + "/toaster";
  const auto mainApp = startMainApp(writeSession("openToasterWithURL: " + page + "\n"));

  ASSERT_TRUE(outside_->waitForOutput("messaging page /ypm/toaster served", 60s))
      << outside_->output() << agentLog();
  ASSERT_TRUE(agentLogged("Toaster frame rect: (", 30s)) << agentLog();
  const std::string log = agentLog();
  const auto frame = linesWith(log, "Toaster frame rect: (");
  double width = 0;
  double height = 0;
  const std::string& line = frame.back();
  ASSERT_EQ(std::sscanf(line.c_str() + line.find("Toaster frame rect: (") + 21, "%lf, %lf", &width,
                        &height),
            2)
      << line;
  // Taller than the 16 points below which a page counts as empty: the toaster is placed
  // and ordered front.
  EXPECT_GT(width, 0) << line;
  EXPECT_GT(height, 16) << line;
  EXPECT_EQ(log.find("Toaster has no content"), std::string::npos) << log;
}

TEST_F(QuilletSessionTest, DisconnectsRacingTheSearchForTheVpnServiceComplete) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  // The first connection installs the profile; then each connect searches the network
  // services while a disconnect cancels it.
  std::string session =
      "connectToOptimalWithReason: 129\nwait transitionConnected 90\n"
      "disconnectWithReason: 128\nwait transitionDisconnected 60\n";
  for (int round = 0; round < 20; ++round) {
    session += "connectToOptimalWithReason: 129\ndisconnectWithReason: 128\n";
  }
  // The agent still answers, then quits.
  session +=
      "vpnGlobalStatus:\nwait vpnGlobalStatus: 30\nprepareForTerminate:\n"
      "wait prepareForTerminate: 60\n";
  const auto mainApp = startMainApp(writeSession(session));

  ASSERT_EQ(mainApp->waitForExit(kSessionLimit), 0) << mainApp->output() << agent->output();
  EXPECT_EQ(agent->waitForExit(kQuitLimit), 0) << agent->output();
  // The user's last word was a disconnect: whatever start raced it, the VPN is down.
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected) << agentLog();
}

// The user's last request wins in the agent's every layer: a disconnect cancels the
// connect the session manager holds back, whether it waits for its server lookup (the
// first connect after the start, with no optimal locations known yet) or for the end of
// the disconnect of a change of IP address. Once the agent dropped it, the VPN is down.
TEST_F(QuilletSessionTest, ADisconnectCancelsTheConnectsTheAgentHeldBack) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  // Once the agent dropped the held connect, no layer starts the VPN for it, and the VPN
  // stays down. Had the connect gone on, the service would have been asked to start within
  // seconds of the decision; the wait outlasts that.
  const auto staysDropped = [&](std::size_t decision) {
    ASSERT_NE(decision, std::string::npos);
    std::this_thread::sleep_for(kDroppedConnectStart);
    const std::string since = agentLog().substr(decision);
    EXPECT_EQ(since.find("System configuration asked to connect"), std::string::npos) << since;
    EXPECT_EQ(since.find("Connecting ("), std::string::npos) << since;
    const std::string status = statusNow();
    EXPECT_NE(status.find(kDisconnected), std::string::npos) << status << agentLog();
  };

  constexpr std::string_view kLookupDropped =
      "Connect with reason 129 cancelled by a later request";
  const std::size_t beforeLookup = agentLog().size();
  const std::string afterLookup =
      statusOnceDecided("connectToOptimalWithReason: 129\ndisconnectWithReason: 128\n",
                        kLookupDropped, kDisconnected);
  EXPECT_NE(afterLookup.find(kDisconnected), std::string::npos) << afterLookup << agentLog();
  staysDropped(agentLog().find(kLookupDropped, beforeLookup));

  // Only the session manager holds the reconnect of a change of IP address.
  constexpr std::string_view kReconnectDropped =
      "Connect with reason 134 cancelled by a later request";
  const std::size_t beforeIpChange = agentLog().size();
  const std::string afterIpChange = statusOnceDecided(
      "connectToOptimalWithReason: 129\nwait transitionConnected 90\n"
      "changeIpAddress\ndisconnectWithReason: 128\n",
      kReconnectDropped, kDisconnected);
  EXPECT_NE(afterIpChange.find(kDisconnected), std::string::npos) << afterIpChange << agentLog();
  staysDropped(agentLog().find(kReconnectDropped, beforeIpChange));
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected) << agentLog();
  quitAgent(*agent);
}

// The user's last request wins when it is a connect too: a connect or a change of IP
// address asked while the VPN is still going down waits for it and then runs: the VPN
// ends up.
TEST_F(QuilletSessionTest, AConnectAskedWhileTheVpnGoesDownRunsOnceItIsDown) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();

  // A double click on "Change IP". The agent logs the connect that follows the change's
  // disconnect as it begins it, with the VPN down: until then the VPN counts as connected.
  const std::string afterTwoChanges = statusOnceDecided(
      "connectToOptimalWithReason: 129\nwait transitionConnected 90\n"
      "changeIpAddress\nchangeIpAddress\n",
      "Connecting (134)", kConnected);
  EXPECT_NE(afterTwoChanges.find(kConnected), std::string::npos) << afterTwoChanges << agentLog();

  // Still connected from the first session; the held connect begins once the VPN is down.
  const std::size_t beforeReconnect = agentLog().size();
  const std::string afterReconnect = statusOnceDecided(
      "disconnectWithReason: 128\nconnectWithReason: 129\n", "Connecting (129)", kConnected);
  EXPECT_NE(afterReconnect.find(kConnected), std::string::npos) << afterReconnect << agentLog();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionConnected) << agentLog();
  EXPECT_NE(whereLogged("Connect held until the VPN is down", beforeReconnect), std::string::npos)
      << agentLog().substr(beforeReconnect);
  quitAgent(*agent);
}

// With the kill switch on, a connect that replaces one still connecting is no disconnect:
// the kill-switch script is never told to let the traffic out for it.
TEST_F(QuilletSessionTest, AConnectThatReplacesOneInFlightKeepsTheKillSwitchOn) {
  // A service slow to connect: the second connect comes while the first still connects.
  platform::netconfig::ConnectionEngine::Behaviour slow;
  slow.connectDelay = 6s;
  ASSERT_FALSE(platform::netconfig::ConnectionEngine::writeControlFile(slow));
  handOverRoot();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  runSessionStep(std::string(kKillSwitchOnAndConnect) +
                     "disconnectWithReason: 128\nwait transitionDisconnected 60\necho down\n",
                 "down");
  const std::size_t before = hubText().size();

  // The connect to replace outlasts what it takes to see it under way and to send the
  // next one; the one that replaces it connects as the first one did.
  platform::netconfig::ConnectionEngine::Behaviour slower = slow;
  slower.connectDelay = 40s;
  ASSERT_FALSE(platform::netconfig::ConnectionEngine::writeControlFile(slower));
  const auto first = startMainApp(writeSession("connectWithReason: 129\n"));
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return serviceStatus() == platform::netconfig::kConnectionConnecting; }, kEventLimit))
      << first->output() << agentLog();
  ASSERT_FALSE(platform::netconfig::ConnectionEngine::writeControlFile(slow));

  const std::string status =
      statusOnceDecided("connectWithReason: 129\n",
                        "Stopping the connect under way for a newer one (129)", kConnected);
  EXPECT_NE(status.find(kConnected), std::string::npos) << status << agentLog();
  const std::string asked = hubText().substr(before);
  EXPECT_NE(asked.find("kill switch asked: activate"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("deactivate"), std::string::npos) << asked << agentLog();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return fs::exists(root_ / "/var/run/killswitch.active"); }, kEventLimit))
      << hubText();
  quitAgent(*agent);
}

// A stop slower than the disconnect timer is still the user's disconnect: the main
// application hears no "connected" again, the kill-switch script is told to let the
// traffic out once and never to block it again, and the VPN's end, when it comes, is no
// drop to reconnect after.
TEST_F(QuilletSessionTest, AStopSlowerThanItsTimerStaysTheUsersDisconnect) {
  platform::netconfig::ConnectionEngine::Behaviour slow;
  slow.disconnectDelay = 25s;
  ASSERT_FALSE(platform::netconfig::ConnectionEngine::writeControlFile(slow));
  handOverRoot();
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  runSessionStep(std::string(kKillSwitchOnAndConnect) + "echo up\n", "up");
  const std::size_t before = hubText().size();
  const std::size_t logged = agentLog().size();

  const auto mainApp =
      startMainApp(writeSession("disconnectWithReason: 128\necho disconnect asked\n"));
  ASSERT_TRUE(mainApp->waitForOutput("disconnect asked", kSessionLimit)) << mainApp->output();
  // The service ends the VPN 25 s after the stop began, and the agent sees it end.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return serviceStatus() == platform::netconfig::kConnectionDisconnected; }, 90s))
      << agentLog();
  ASSERT_NE(whereLogged(serviceChangeLine(platform::netconfig::kConnectionDisconnecting,
                                          platform::netconfig::kConnectionDisconnected),
                        logged),
            std::string::npos)
      << agentLog();
  // The rules decide whether the end is a drop as they take it up. A drop that the session
  // manager saw would reach them a moment later; the wait outlasts that many times over.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return whereRulesTookUpTheEnd(agentLog(), logged) != std::string::npos; }, kEventLimit))
      << agentLog();
  std::this_thread::sleep_for(8s);
  const std::string status = statusNow();
  const std::string heard = mainApp->output();
  EXPECT_EQ(heard.find("callback transitionConnected"), std::string::npos) << heard << agentLog();
  EXPECT_NE(status.find(kDisconnected), std::string::npos) << status << agentLog();
  EXPECT_EQ(serviceStatus(), platform::netconfig::kConnectionDisconnected) << agentLog();
  EXPECT_NE(whereLogged("Disconnection timer expired", logged), std::string::npos) << agentLog();
  const std::string log = agentLog();
  EXPECT_EQ(log.find(kDropTaken), std::string::npos) << log;
  EXPECT_EQ(log.find(kDropReconnect), std::string::npos) << log;
  const std::string asked = hubText().substr(before);
  EXPECT_NE(asked.find("kill switch asked: deactivate"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("kill switch asked: activate"), std::string::npos) << asked << agentLog();
  quitAgent(*agent);
}

// Whoever runs it, and whether or not they can enter the build folder, the agent runs
// on the installation's own copy of Ledgra.
TEST_F(QuilletSessionTest, TheAgentServesWithTheInstalledLibraries) {
  const auto agent = startAgent();
  ASSERT_TRUE(agentServing()) << agent->output();
  std::ifstream maps("/proc/" + std::to_string(agent->pid()) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  const auto ledgra = linesWith(mapped, "/libledgra.so");
  ASSERT_FALSE(ledgra.empty()) << mapped;
  const fs::path installed = fs::weakly_canonical(
      root_ / "/Applications/VYR! Tulnet.app/Contents/Frameworks/libledgra.so");
  for (const auto& line : ledgra) {
    EXPECT_EQ(fs::weakly_canonical(line.substr(line.find('/'))), installed) << line;
  }
}

// Their one line is all the terminal shows: the agent's log goes only to its file.
TEST_F(QuilletSessionTest, CommandLineModesPrintTheirLineAndExit) {
  // Each mode builds the agent's services, as a start does, before it prints and quits.
  constexpr auto kModeLimit = kStartLimit + kQuitLimit;
  {
    // No VPN name was ever stored.
    const auto agent = startAgent({"vpnname"});
    EXPECT_EQ(agent->waitForExit(kModeLimit), 0) << agent->output();
    EXPECT_EQ(agent->output(), "vpnname:");
  }
  {
    const auto agent = startAgent({"ypmQuery"});
    EXPECT_EQ(agent->waitForExit(kModeLimit), 0) << agent->output();
    // The product id comes from the bundle's in-product messaging settings.
    const std::string line = agent->output();
    EXPECT_TRUE(line.starts_with("ypmQuery:{\"p_pro\":\"42\"")) << line;
    EXPECT_TRUE(line.ends_with("}\n")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
  EXPECT_TRUE(agentLogged("Network connection state changed")) << agentLog();
}

}  // namespace
}  // namespace e2e
