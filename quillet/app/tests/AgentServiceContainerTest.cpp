#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ledgra/LedgraSerializer.h"
#include "platform/appkit/Screen.h"
#include "platform/frameworks/AccountCore/UnconfiguredAccountManager.h"
#include "platform/frameworks/Pemmit/testing/RecordingTracker.h"
#include "platform/frameworks/QMX2KeyValueStore/KeyValueStoreKeyStore.h"
#include "platform/frameworks/netutils/Pinger.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/LoopbackListener.h"
#include "platform/runtime/testing/OutOfDescriptors.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/sysinfo/FakeHostFacts.h"
#include "platform/webkit/WebView.h"
#include "quillet/app/AgentServiceContainer.h"
#include "quillet/channel/AccountSignInService.h"
#include "quillet/channel/HLCManagerv4.h"
#include "quillet/channel/KillSwitch.h"
#include "quillet/channel/Service.h"
#include "quillet/channel/Updater.h"
#include "quillet/core/CrashReporting.h"
#include "quillet/core/StoreContext.h"
#include "quillet/messaging/ToasterWindowController.h"
#include "quillet/messaging/WebViewController.h"
#include "quillet/network/ConnectionRules.h"
#include "quillet/network/VpnProbe.h"
#include "quillet/session/VpnSessionManagerTransitions.h"
#include "quillet/telemetry/Herrik.h"
#include "quillet/testing/FakeStatusBarController.h"
#include "quillet/xpc/MainAppRequests.h"

namespace quillet {
namespace {

// A pinger that every host answers at once, 20 ms each.
class AnsweringPinger final : public platform::netutils::Pinger {
 public:
  explicit AnsweringPinger(unsigned pings) : pings_(pings) {}
  void startPingingWithCompletion(Completion completion) override { completion(); }
  void stopPinging() override {}
  void observePings(PingsObserver) override {}
  unsigned pings() const override { return pings_; }
  unsigned maxPings() const override { return pings_; }
  unsigned successfulPings() const override { return pings_; }
  double latency() const override { return 0.02; }

 private:
  const unsigned pings_;
};

// Containers built from the agent's own bundle information under a private root and
// home, with no daemon to talk to and a main queue of their own.
class AgentServiceContainerTest : public ::testing::Test {
 protected:
  AgentServiceContainerTest() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto installed = platform::Bundle::load(QUILLET_BUNDLE_SOURCE);
    info_ = installed->infoDictionary();
    host_->setSystemVersion({10, 14, 6});
  }

  std::shared_ptr<const platform::Bundle> bundle(std::initializer_list<const char*> without = {}) {
    auto info = info_;
    for (const char* key : without) info.erase(key);
    const auto path = root_ / ("bundle" + std::to_string(++bundles_));
    std::filesystem::create_directories(path);
    EXPECT_FALSE(platform::PropertyList::writeFile(path + "/Info.plist",
                                                   platform::PropertyValue(info),
                                                   platform::PropertyList::Format::Xml, 0644));
    return platform::Bundle::load(path);
  }

  std::shared_ptr<AgentServiceContainer> make(std::shared_ptr<const platform::Bundle> b) {
    AgentServiceContainer::Environment environment;
    environment.host = host_;
    environment.mainQueue = mainQueue_;
    environment.makePemmitTracker = [this](int, const std::string&,
                                           platform::pemmit::PemmitInstallation,
                                           platform::pemmit::PemmitProduct product) {
      tracker_ = std::make_shared<platform::pemmit::testing::RecordingTracker>(std::move(product));
      return tracker_;
    };
    environment.makePinger = [this](const std::string& host, unsigned count, double) {
      std::lock_guard lock(pingedMutex_);
      pinged_.push_back(host);
      return std::make_shared<AnsweringPinger>(count);
    };
    return AgentServiceContainer::create(std::move(b), std::move(environment));
  }

  platform::testing::TemporaryRoot root_{{.withHome = true}};
  // The agent's XPC service lives in the user's runtime folder.
  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  const std::shared_ptr<platform::FakeHostFacts> host_ =
      std::make_shared<platform::FakeHostFacts>();
  const std::shared_ptr<platform::DispatchQueue> mainQueue_ =
      platform::DispatchQueue::create("test.main");
  std::shared_ptr<platform::pemmit::testing::RecordingTracker> tracker_;
  std::mutex pingedMutex_;
  std::vector<std::string> pinged_;
  platform::PropertyValue::Dictionary info_;
  int bundles_ = 0;
};

TEST_F(AgentServiceContainerTest, BuildsEveryServiceFromTheInstalledBundle) {
  const auto container = make(bundle());

  EXPECT_EQ(container->appGroup(), "3WQ9PLM2XC.group.com.korvel.osx.halcyra");
  EXPECT_EQ(container->mainAppBundleId(), "com.korvel.osx.halcyra");
  EXPECT_EQ(container->userAgent(), "1.0,mac/10.14.6,vyrtulnet/4.0.0.1,");
  EXPECT_EQ(container->identity()->hardwareIdentifier().uuidString(), host_->hardwareUuid());
  EXPECT_EQ(platform::Logger::global(), container->logger());
  EXPECT_EQ(container->sharedSecretContext().size(), 256u);

  const void* services[] = {
      container->vpnConnection().get(),
      container->vpnSessionManager().get(),
      container->vpnSessionManagerTransitions().get(),
      container->suiteDefaults().get(),
      container->xpcListener().get(),
      container->hlcManagerv4().get(),
      container->ypmUrl().get(),
      container->pemmitClient().get(),
      container->killSwitch().get(),
      container->updater().get(),
      container->userNotificationCenter().get(),
      container->connectionRules().get(),
      container->ipChangeScheduler().get(),
      container->herrik().get(),
      container->wifiTracker().get(),
      container->trustedNetworks().get(),
      container->speedTest().get(),
      container->vpnConnectionIpInfo().get(),
      container->crashReporter().get(),
      container->abTestsDebugController().get(),
      container->vpnManager().get(),
      container->messagingTimeline().get(),
      container->identity().get(),
      container->accountSignIn().get(),
      container->captivePortal().get(),
      container->correlationId().get(),
      container->eventsCounter().get(),
      container->reachability().get(),
      container->vpnProbe().get(),
      container->powerManagement().get(),
      container->networkDiagnostics().get(),
      container->keyStore().get(),
      container->mainAppRequests().get(),
      container->toaster().get(),
  };
  for (std::size_t i = 0; i < std::size(services); ++i) EXPECT_NE(services[i], nullptr) << i;

  // The remote configuration is what the backend controller wrapper asks.
  EXPECT_EQ(container->hlcManagerv4()->herrik().lock(), container->herrik());
}

// What each construction step hands over: the clients that would otherwise be built and
// left unused.
TEST_F(AgentServiceContainerTest, EachServiceIsHandedTheClientsItsStepNames) {
  const auto container = make(bundle());

  const auto controller =
      std::dynamic_pointer_cast<channel::HLCManagerv4>(container->hlcManagerv4());
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->networker(), container->ostikHeaderClient());

  const auto probe = std::dynamic_pointer_cast<network::VpnProbe>(container->vpnProbe());
  ASSERT_TRUE(probe && probe->packetResponder());
  EXPECT_EQ(probe->packetResponder()->networker(), container->ostikHeaderClient());

  const auto signIn =
      std::dynamic_pointer_cast<channel::AccountSignInService>(container->accountSignIn());
  ASSERT_TRUE(signIn);
  const auto manager = std::dynamic_pointer_cast<platform::accountcore::UnconfiguredAccountManager>(
      signIn->accountManager());
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->networker(), container->ostikQMXClientProduction());
  EXPECT_TRUE(std::dynamic_pointer_cast<const ledgra::LedgraSerializer>(manager->serializer()));

  // The key store is kept on disk from the first start.
  const auto keyStoreFile =
      platform::frameworks::qmx2keyvaluestore::KeyValueStoreKeyStore::filePath(
          container->appGroup(), "default");
  ASSERT_TRUE(keyStoreFile);
  EXPECT_TRUE(std::filesystem::exists(*keyStoreFile));
}

TEST_F(AgentServiceContainerTest, AccountsOfTheTestEnvironmentUseTheTestClient) {
  auto account = *info_["Account"].asDictionary();
  account["Environment"] = std::string("Test");
  info_["Account"] = account;
  const auto container = make(bundle());
  const auto signIn =
      std::dynamic_pointer_cast<channel::AccountSignInService>(container->accountSignIn());
  const auto manager = std::dynamic_pointer_cast<platform::accountcore::UnconfiguredAccountManager>(
      signIn->accountManager());
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->networker(), container->ostikQMXClientTest());
}

// Connection events measure latency and loss with the pinger the speed test and the probe
// use.
TEST_F(AgentServiceContainerTest, ConnectionEventsPingWithTheSharedPinger) {
  const auto container = make(bundle());
  container->pemmitClient()->connectFailEvent(1, 5, 1, 0, "corr", std::string("gw.example"),
                                              std::string("192.0.2.9"), 1, 50, 0, 0, std::nullopt,
                                              std::nullopt);
  const auto client = std::dynamic_pointer_cast<telemetry::PemmitClient>(container->pemmitClient());
  ASSERT_TRUE(client);
  client->pingOperationQueue().waitUntilAllOperationsAreFinished();
  std::lock_guard lock(pingedMutex_);
  EXPECT_EQ(pinged_, (std::vector<std::string>{"ping.vyrtulnet.example", "192.0.2.9"}));
}

// With no stored copy the configuration is asked for at once: an address that refuses
// the connection shows the attempt as a retry an hour later.
TEST_F(AgentServiceContainerTest, TheRemoteConfigurationIsAskedForAtFirstStart) {
  std::uint16_t closedPort = 0;
  {
    const platform::testing::LoopbackListener listener;
    closedPort = listener.port();
  }
  info_["RemoteConfigurationURL"] =
      "http://127.0.0.1:" + std::to_string(closedPort) + "/configuration";
  const auto container = make(bundle());
  const auto herrik = std::dynamic_pointer_cast<telemetry::Herrik>(container->herrik());
  ASSERT_TRUE(herrik);
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    const auto manager = herrik->manager();
    return manager && manager->nextDownload().has_value();
  }));
}

TEST_F(AgentServiceContainerTest, TheWebViewHostReadsDebugWebKitFromTheAgentsOwnSettings) {
  EXPECT_TRUE(
      make(bundle())->toaster()->webViewController()->webView()->contextMenuItems().empty());

  const auto own = platform::UserDefaults::createWithPath(
      platform::paths::resolve("~/Library/Preferences/Quillet.plist"));
  own->setObject(platform::PropertyValue(true), "DebugWebKit");
  const auto container = make(bundle());
  EXPECT_EQ(container->standardDefaults()->path(), own->path());
  EXPECT_FALSE(container->toaster()->webViewController()->webView()->contextMenuItems().empty());
}

TEST_F(AgentServiceContainerTest, FullScreenDetectionSeesTheHostsWindows) {
  const auto container = make(bundle());
  EXPECT_EQ(container->toaster()->detectFullScreenMode(), std::nullopt);
  const auto screen = platform::appkit::Screen::mainScreen().frame();
  host_->setOnScreenWindows({{"Dock", "Dock", screen},
                             {"Notes", "Editor", {{0, 0}, {200, 100}}},
                             {"Film", "Player", screen}});
  EXPECT_EQ(container->toaster()->detectFullScreenMode(), "Player");
}

TEST_F(AgentServiceContainerTest, CrashReportsNameThePreferredLocalization) {
  const auto b = bundle();
  for (const char* localization : {"de", "en", "fr"}) {
    std::filesystem::create_directories(b->resourcePath() + "/" + localization + ".lproj");
  }
  const platform::testing::ScopedEnvironment language("LANGUAGE", "fr_FR:de");
  const auto container = make(platform::Bundle::load(b->bundlePath()));
  const auto reporter = std::dynamic_pointer_cast<core::CrashReporting>(container->crashReporter());
  ASSERT_TRUE(reporter);
  EXPECT_NE(
      reporter->applicationLogForCrashManager().find("prefered localization:Optional(\"fr\")\n"),
      std::string::npos);
}

TEST_F(AgentServiceContainerTest, ADamagedStoreContextSeedIsNamedInTheFatalMessage) {
  const auto b = bundle();
  const auto container = platform::GroupContainer::path(kStoreContextGroup);
  ASSERT_TRUE(container);
  std::filesystem::create_directories(*container);
  ASSERT_FALSE(platform::writeFileAtomically(*container + "/store", "short", 0600));
  EXPECT_DEATH(make(b), "Could not retrieve store context: Error Domain=QVX Code=5");
}

TEST_F(AgentServiceContainerTest, ACaptivePortalAddressThatIsNoWebAddressStopsConstruction) {
  for (const char* address : {"", "captive.example/status", "file:///etc/hosts", "http://"}) {
    info_["CaptiveDetectionURL"] = std::string(address);
    const auto b = bundle();
    EXPECT_DEATH(make(b), "Captive portal detection URL is not valid") << address;
  }
}

TEST_F(AgentServiceContainerTest, KillSwitchAndUpdaterUseTheProcessServiceClient) {
  const auto container = make(bundle());
  ASSERT_NE(container->service(), nullptr);
  EXPECT_EQ(container->service(), Service::sharedInstance());
  const auto killSwitch = std::dynamic_pointer_cast<KillSwitch>(container->killSwitch());
  const auto updater = std::dynamic_pointer_cast<Updater>(container->updater());
  ASSERT_TRUE(killSwitch && updater);
  EXPECT_EQ(killSwitch->service(), container->service());
  EXPECT_EQ(updater->service(), container->service());
}

TEST_F(AgentServiceContainerTest, TelemetryKnowsTheInstallationAsItsGuid) {
  const auto container = make(bundle());
  ASSERT_TRUE(tracker_);
  const std::string installation = container->identity()->installationIdentifier().uuidString();
  ASSERT_NE(installation, container->identity()->hardwareIdentifier().uuidString());
  EXPECT_EQ(tracker_->identity().guid, installation);
}

TEST_F(AgentServiceContainerTest, LazyServicesAreMadeOnce) {
  const auto container = make(bundle());
  // No earlier version's preferences: nothing to migrate, and the answer stays.
  EXPECT_EQ(container->vyrV3Migrator(), nullptr);
  EXPECT_EQ(container->vyrV3Migrator(), nullptr);
  const auto window = container->abTestsDebugController();
  EXPECT_NE(window, nullptr);
  EXPECT_EQ(container->abTestsDebugController(), window);
}

// A menu bar that holds the transition showing "reconnecting" (on the main queue, which
// the transition waits for) until the test has seen the container's end, kHold at most:
// an end that waits for the transition comes only after the hold.
class HeldStatusBar final : public quillet::testing::FakeStatusBarController {
 public:
  static constexpr auto kHold = std::chrono::milliseconds(200);

  void transitionReconnecting(bool killSwitchActive) override {
    FakeStatusBarController::transitionReconnecting(killSwitchActive);
    entered.set_value();
    end.wait_for(kHold);
  }

  std::promise<void> entered;
  std::promise<void> endReached;

 private:
  std::shared_future<void> end = endReached.get_future().share();
};

// The transitions' operations reach the process's statics (the localized texts read the
// main bundle), which a process's exit destroys without waiting for a queue's block.
TEST_F(AgentServiceContainerTest, ItsEndWaitsForTheSessionTransitionThatIsRunning) {
  auto container = make(bundle());
  auto transitions = std::dynamic_pointer_cast<session::VpnSessionManagerTransitions>(
      container->vpnSessionManagerTransitions());
  ASSERT_TRUE(transitions);
  const auto operations = transitions->queue();
  // Without a daemon the kill switch's state fails at once, which starts the transitions.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !operations->isSuspended(); }));
  const auto bar = std::make_shared<HeldStatusBar>();
  transitions->setStatusBarController(bar);

  // A reconnect after sleep (reason 2) shows no notification.
  constexpr std::int32_t kSleepReason = 2;
  transitions->reconnecting(*container->vpnSessionManager(), kSleepReason, nullptr);
  // From here on the operation holds the transitions, as at the agent's end.
  transitions.reset();
  ASSERT_EQ(bar->entered.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  container.reset();
  const std::size_t runningAtEnd = operations->operationCount();
  bar->endReached.set_value();
  EXPECT_EQ(runningAtEnd, 0u);
}

TEST_F(AgentServiceContainerTest, RunFlagsAcrossStartsReachTheRules) {
  struct Start {
    const char* build;
    bool firstRun;
    bool updated;
    std::optional<std::string> lastBuild;
  };
  const Start starts[] = {
      {"1", true, false, std::nullopt},  // first start after installation
      {"1", false, false, "1"},          // same short version and build
      {"2", false, true, "1"},           // a new build of the same short version
  };
  for (const auto& start : starts) {
    info_["CFBundleVersion"] = std::string(start.build);
    const auto container = make(bundle());
    EXPECT_EQ(container->firstRunAfterInstallation(), start.firstRun) << start.build;
    EXPECT_EQ(container->updatedSinceLastRun(), start.updated) << start.build;
    EXPECT_EQ(container->lastRunBundleBuild(), start.lastBuild) << start.build;
    const auto rules =
        std::dynamic_pointer_cast<network::ConnectionRules>(container->connectionRules());
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->firstRunAfterInstallationOrUpdated(), start.firstRun || start.updated);
    EXPECT_EQ(container->suiteDefaults()->stringForKey("lastRunBundleShortVersion"), "4.0.0");
    EXPECT_EQ(container->suiteDefaults()->stringForKey("lastRunBundleVersion"), start.build);
  }
}

// The process's container outlives everything else, so a child process makes it.
TEST_F(AgentServiceContainerTest, SharedContainerIsBuiltOnceFromTheMainBundle) {
  const auto b = bundle();
  EXPECT_EXIT(
      {
        platform::Bundle::setMain(b);
        // This machine's hardware identifier, as the system keeps it under the root.
        std::filesystem::create_directories(root_.resolve("/etc"));
        std::ofstream(root_.resolve("/etc/machine-id")) << "0123456789abcdef0123456789abcdef\n";
        std::vector<std::shared_ptr<AgentServiceContainer>> seen(4);
        std::vector<std::thread> readers;
        for (auto& slot : seen)
          readers.emplace_back([&slot] { slot = AgentServiceContainer::shared(); });
        for (auto& reader : readers) reader.join();
        const bool one = std::all_of(seen.begin(), seen.end(),
                                     [&](const auto& c) { return c && c == seen.front(); });
        std::_Exit(
            one && seen.front()->appGroup() == "3WQ9PLM2XC.group.com.korvel.osx.halcyra" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

using Ssids = std::set<std::string>;

// The simulated machine joins `ssid`, an open network, and the agent takes the news.
void joinOpenNetwork(platform::netconfig::NetworkState& machine, const std::string& ssid,
                     AgentServiceContainer& agent, platform::DispatchQueue& mainQueue) {
  machine.joinWiFi(ssid, 0);
  ASSERT_FALSE(machine.store());
  const auto tracker = agent.wifiTracker();
  mainQueue.sync([&] { tracker->updateSSIDs(); });
  ASSERT_EQ(tracker->ssids().value(), Ssids{ssid});
}

// Waits until the agent's other threads have done what the networks joined so far set
// going: the rules settle each change on their queue (after the settle wait), hand their
// work to the main queue and refresh the address information, whose requests run one at a
// time, so a refresh of our own is answered after theirs. Its answer comes before the
// thread that gave it has let go of the completion, so the wait lasts until every copy of
// the completion is gone too: the promise they share is then released here, and that
// thread has nothing of ours left to destroy.
void waitUntilNetworksSettled(AgentServiceContainer& agent, platform::DispatchQueue& mainQueue) {
  const auto rules = std::dynamic_pointer_cast<network::ConnectionRules>(agent.connectionRules());
  ASSERT_TRUE(rules);
  rules->queue()->sync([] {});
  mainQueue.sync([] {});
  // Kept alive by the completion, which may come after a wait that gave up.
  const auto refreshed = std::make_shared<std::promise<void>>();
  agent.vpnConnectionIpInfo()->refresh([refreshed](const auto&) { refreshed->set_value(); });
  ASSERT_EQ(refreshed->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return refreshed.use_count() == 1; },
                                           std::chrono::seconds(30)))
      << "the address information kept the completion";
  mainQueue.sync([] {});
}

// What the agent answers the main application's trustedSSIDs request.
Ssids trustedSSIDs(AgentServiceContainer& agent) {
  std::promise<std::vector<std::string>> answer;
  agent.mainAppRequests()->trustedSSIDs(
      [&](const std::vector<std::string>& ssids) { answer.set_value(ssids); });
  auto future = answer.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {"(none)"};
  const auto ssids = future.get();
  return {ssids.begin(), ssids.end()};
}

// The main application's requests through the agent's real Wi-Fi tracker, trusted
// networks and suite file, across restarts (a new container on the same files).
TEST_F(AgentServiceContainerTest, EveryNetworkAnsweredAsTrustedStaysTrustedAcrossRestarts) {
  // An access point may broadcast any control character in its name.
  const std::string odd =
      "Cafe\x01"
      "Bad";
  auto machine = platform::netconfig::NetworkState::laptop();
  auto agent = make(bundle());
  for (const std::string& ssid : {std::string("CafeGood"), odd, std::string("CafeLater")}) {
    joinOpenNetwork(machine, ssid, *agent, *mainQueue_);
    agent->mainAppRequests()->trustSSIDs();
    // Answered after the trust (one queue), so the machine may move on.
    EXPECT_TRUE(trustedSSIDs(*agent).contains(ssid));
  }
  const Ssids all{"CafeGood", odd, "CafeLater"};
  EXPECT_EQ(trustedSSIDs(*agent), all);
  agent.reset();
  agent = make(bundle());
  EXPECT_EQ(trustedSSIDs(*agent), all);

  // A removal holds too.
  agent->mainAppRequests()->setTrustedSSIDs({odd, "CafeLater"});
  const Ssids kept{odd, "CafeLater"};
  EXPECT_EQ(trustedSSIDs(*agent), kept);
  agent.reset();
  agent = make(bundle());
  EXPECT_EQ(trustedSSIDs(*agent), kept);
}

// Names trusted while the agent is out of descriptors wait in the settings; another
// process's large value leaves them no room there, and a short name trusted next is stored
// all the same: every name answered as trusted stays trusted after a restart. One agent
// only in this process, and its other threads quiet, so that nothing runs elsewhere while
// it has no descriptor: the sanitizers need one the first time they check a type.
TEST_F(AgentServiceContainerTest, ANameTrustedOutOfDescriptorsThenRefusedIsNotAnsweredAsTrusted) {
  auto machine = platform::netconfig::NetworkState::laptop();
  auto agent = make(bundle());
  joinOpenNetwork(machine, "CafeBefore", *agent, *mainQueue_);
  agent->mainAppRequests()->trustSSIDs();
  ASSERT_EQ(trustedSSIDs(*agent), Ssids{"CafeBefore"});
  ASSERT_NO_FATAL_FAILURE(waitUntilNetworksSettled(*agent, *mainQueue_));
  // On the main queue, so that none of the agent's timers there runs meanwhile.
  mainQueue_->sync([&agent] {
    const platform::testing::OutOfDescriptors outOfDescriptors;
    agent->trustedNetworks()->add({std::string(2 * 1024 * 1024, 'x')});
  });
  ASSERT_FALSE(platform::UserDefaults::createWithPath(agent->suiteDefaults()->path())
                   ->setObject(platform::PropertyValue::Data(3 * 1024 * 1024), "lastNetwork"));
  joinOpenNetwork(machine, "CafeShort", *agent, *mainQueue_);
  agent->mainAppRequests()->trustSSIDs();
  const Ssids answered = trustedSSIDs(*agent);
  EXPECT_EQ(answered, (Ssids{"CafeBefore", "CafeShort"}));
  agent.reset();
  agent = make(bundle());
  EXPECT_EQ(trustedSSIDs(*agent), answered);
}

TEST_F(AgentServiceContainerTest, UserAgentNamesOldSystemsAsTenNine) {
  host_->setSystemVersion({10, 9, 5});
  EXPECT_EQ(make(bundle())->userAgent(), "1.0,mac/10.9,vyrtulnet/4.0.0.1,");
}

TEST_F(AgentServiceContainerTest, LogDebugSettingLowersTheLoggerLevel) {
  EXPECT_EQ(make(bundle())->logger()->level(), platform::LogLevel::Info);
  make(bundle())->suiteDefaults()->setObject(true, "LogDebug");
  EXPECT_EQ(make(bundle())->logger()->level(), platform::LogLevel::Debug);
}

TEST_F(AgentServiceContainerTest, LogCarriesNoLevelNameAndLogInfoCarriesInfo) {
  const auto container = make(bundle());
  container->log("plain line");
  container->logInfo("info line");
  const auto text = platform::readFile(container->logger()->logFilePath().value_or(""));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("Info: plain line"), std::string::npos) << *text;
  EXPECT_NE(text->find("plain line"), std::string::npos) << *text;
  EXPECT_NE(text->find("Info: info line"), std::string::npos) << *text;
}

struct FatalCase {
  std::initializer_list<const char*> missing;
  const char* message;
};

// Several keys missing at once show that construction stops at the earliest step.
TEST_F(AgentServiceContainerTest, MissingBundleKeysStopConstructionAtTheirStep) {
  const FatalCase cases[] = {
      {{"AppGroup", "SuiteName"}, "could not load app group bundle info"},
      {{"SuiteName", "CrashReportingAppIdentifier"}, "could not load suite name bundle info"},
      {{"CrashReportingAppIdentifier", "UserAgentProduct"},
       "could not load crash reporting app identifier bundle info"},
      {{"UserAgentProduct", "CaptiveDetectionURL"}, "could not load bundle info product version"},
      {{"CFBundleVersion"}, "could not load bundle info product version"},
      {{"CaptiveDetectionURL", "Account"},
       "Could not load captive portal detection URL bundle info"},
      {{"Account", "Controllerv4"}, "Account configuration is missing from the bundle"},
      {{"Controllerv4", "MainAppBundleId"}, "Could not load controllerv4 bundle info"},
      {{"MainAppBundleId", "RemoteConfigurationURL"},
       "could not load main app bundle ID bundle info"},
      {{"RemoteConfigurationURL", "ConfigurationProfileUserDefinedName"},
       "Herrik initialization failed"},
      {{"ConfigurationProfileUserDefinedName", "PingHostName"},
       "Could not load configuration profile UserDefinedName bundle info"},
      {{"PingHostName", "PacketResponder"}, "Could not load ping HostName bundle info"},
      {{"PacketResponder"}, "Could not load packet responder bundle info"},
  };
  for (const auto& c : cases) {
    const auto b = bundle(c.missing);
    EXPECT_DEATH(make(b), c.message) << *c.missing.begin();
  }
}

TEST_F(AgentServiceContainerTest, UnusableSuiteNameStopsConstruction) {
  info_["SuiteName"] = std::string("not/a/group");
  const auto b = bundle();
  EXPECT_DEATH(make(b), "could not initialize suite defaults");
}

}  // namespace
}  // namespace quillet
