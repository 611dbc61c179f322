// The agent's first connect end to end: the real daemon, the VPN profile manager, the
// file-driven backend controller and the simulated connection engine, under a
// temporary root. Time of the agent's main queue and of the engine is virtual.
#include <gtest/gtest.h>

#include <future>

#include "platform/frameworks/HLControllerClient/HLCFileManagerClient.h"
#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/channel/HLCManagerv4.h"
#include "quillet/channel/Service.h"
#include "quillet/channel/VpnManagerProfile.h"
#include "quillet/session/NetworkConnection.h"
#include "quillet/testing/FakeIdentityProviding.h"
#include "quillet/testing/FakeVpnConnectionIpInfo.h"
#include "quillet/testing/FakeWebLocale.h"
#include "tests/e2e/DaemonProcess.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::PropertyValue;
using platform::netconfig::ConnectionEngine;

// The name given to the network connection. The installed service must carry it as its
// UserDefinedName.
constexpr const char* kServiceName = "VyrTulnet VPN";
// A location of the file-driven controller's built-in list.
constexpr const char* kFqdn = "nl-ams.vpn.example.net";
// The value of `profile->status()` that the test waits for before it inspects the installed
// service.
constexpr std::int64_t kConnected = 4;

class VpnProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.openToOtherUsers();
    root_.installThisProgramAsAgent();
    // The daemon runs for the whole test, so the profile manager can install the service through
    // it.
    daemon_ = std::make_unique<DaemonProcess>(root_);
    ASSERT_TRUE(daemon_->waitUntilServing());
    // Replaces the shared connection engine with one on the virtual clock, keeping the previous
    // engine so TearDown can restore it after disconnecting.
    previousEngine_ = ConnectionEngine::setShared(ConnectionEngine::create(clock_));
  }
  void TearDown() override {
    if (service_) service_->proxy()->disconnect();
    ConnectionEngine::setShared(previousEngine_);
  }

  std::shared_ptr<const platform::Bundle> agentBundle() const {
    const std::string path = (root_.path() / "Quillet.app/Contents").string();
    // Both helpers return an error, so EXPECT_FALSE checks that the directory and the Info.plist
    // were written.
    EXPECT_FALSE(platform::createDirectories(path, 0755));
    EXPECT_FALSE(platform::PropertyList::writeFile(
        path + "/Info.plist",
        PropertyValue::Dictionary{{"Controllerv4",
                                   PropertyValue::Dictionary{
                                       {"PackageName", "com.example.agent"},
                                       {"ProductionURL", "https://controller.example.net"},
                                       {"StageURL", "https://stage.example.net"},
                                       {"VpnNamePrefix", "vyr-"},
                                   }}},
        platform::PropertyList::Format::Xml, 0644));
    // The bundle's Controllerv4 dictionary gives the controller its package name, URLs and VPN
    // name prefix.
    return platform::Bundle::load(path);
  }

  // Runs the agent's main queue and moves virtual time on until `condition` holds.
  bool runUntil(const std::function<bool()>& condition) {
    // Each poll drains the main queue, advances virtual time by 100 ms, and drains again, so work
    // that became due with the advance runs before the condition is checked.
    return platform::testing::waitUntil(
        [&] {
          main_->drain();
          clock_->advance(100ms);
          main_->drain();
          return condition();
        },
        20s);
  }

  TemporaryRoot root_;
  // HOME points inside the root for as long as the fixture lives. It is declared after root_,
  // which builds the path from it.
  const platform::testing::ScopedEnvironment home_{"HOME", (root_.path() / "home").string()};
  std::unique_ptr<DaemonProcess> daemon_;
  const std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  // The service channel's reconnection timers stay still on a clock of their own.
  const std::shared_ptr<platform::VirtualClock> channelClock_ =
      std::make_shared<platform::VirtualClock>();
  // The main queue runs on clock_, the same clock as the engine, so advancing clock_ in runUntil
  // moves both.
  const std::shared_ptr<platform::DispatchQueue> main_ =
      platform::DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<ConnectionEngine> previousEngine_;
  std::shared_ptr<quillet::Service> service_;
};

TEST_F(VpnProvisioningTest, AFirstConnectInstallsTheProfileAndReachesConnected) {
  // The service uses channelClock_, which runUntil never advances.
  service_ = quillet::Service::create(channelClock_);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return service_->proxy()->connected(); }, 20s));

  // The controller gets fake identity, IP-info and locale providers, and a file-driven client on
  // clock_. Its defaults are stored in a plist under the redirected home.
  quillet::channel::HLCManagerv4::Dependencies controller;
  controller.identity = std::make_shared<quillet::testing::FakeIdentityProviding>();
  controller.defaults =
      platform::UserDefaults::createWithPath((root_.path() / "home/suite.plist").string());
  controller.ipInfo = std::make_shared<quillet::testing::FakeVpnConnectionIpInfo>();
  controller.webLocale = std::make_shared<quillet::testing::FakeWebLocale>();
  controller.clientFactory = platform::frameworks::hlc::HLCFileManagerClient::factory(clock_);
  controller.bundle = agentBundle();
  controller.mainQueue = main_;
  controller.logger = std::make_shared<platform::RecordingLogger>();
  const auto hlcManager = quillet::channel::HLCManagerv4::create(std::move(controller));
  ASSERT_TRUE(hlcManager);

  const auto networkConnection = quillet::session::NetworkConnection::create(kServiceName, main_);
  ASSERT_TRUE(networkConnection);
  const auto logger = std::make_shared<platform::RecordingLogger>();
  const auto profile = quillet::VpnManagerProfile::create({.networkConnection = networkConnection,
                                                           .service = service_,
                                                           .hlcManager = hlcManager,
                                                           .mainQueue = main_,
                                                           .logger = logger});

  // An empty optional means the completion has not run yet. Holding std::nullopt means it ran and
  // succeeded.
  std::optional<platform::OptionalError> connected;
  profile->connectWithFqdn(kFqdn, [&](const platform::OptionalError& error) { connected = error; });
  ASSERT_TRUE(runUntil([&] { return profile->status() == kConnected; }))
      << "status " << profile->status();
  ASSERT_TRUE(runUntil([&] { return connected.has_value(); }));
  EXPECT_EQ(*connected, std::nullopt);

  // The daemon installed the service for the server, and the engine runs it.
  const PropertyValue inForce(platform::netconfig::Preferences::inForce());
  const PropertyValue* services = inForce.find("NetworkServices");
  ASSERT_TRUE(services && services->asDictionary() && services->asDictionary()->size() == 1);
  const auto& [serviceId, service] = *services->asDictionary()->begin();
  EXPECT_EQ(*service.find("UserDefinedName")->asString(), kServiceName);
  EXPECT_EQ(*service.find("IPSec")->find("RemoteAddress")->asString(), kFqdn);
  // The connection engine has recorded the installed service as connected.
  EXPECT_EQ(platform::netconfig::ConnectionStatusStore::read(serviceId),
            platform::netconfig::kConnectionConnected);
  EXPECT_EQ(networkConnection->vpnServerIpAddress(), kFqdn);
}

}  // namespace
}  // namespace e2e
