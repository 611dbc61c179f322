/*
 * Checks WiFiTracker against network state written through NetworkState::store and a simulated
 * Wi-Fi client. It covers which joined networks count as secure, which interfaces are primary and
 * the display names that follow, how wifiStatus orders and merges networks, and the order updates
 * arrive in when the store changes. Most tests call updateSSIDs or updatePrimaryInterfaces
 * directly. The last one waits for the tracker's own reaction, draining the main queue until the
 * observers have fired. Log lines are compared exactly, so any extra output fails a test.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/frameworks/CoreWLAN/SimulatedWiFiClient.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/network/WiFiTracker.h"

namespace {

using platform::PropertyValue;
using platform::netconfig::NetworkState;
using platform::netconfig::VisibleWiFiNetwork;
using platform::netconfig::WiFiInterfaceState;
using quillet::NetworkInterface;
using quillet::network::WiFiTracker;
using Strings = std::vector<std::string>;
using StringSet = std::set<std::string>;

// A security value outside the 0–11 range listed below; the first test expects it counted as
// unsecured.
constexpr std::int64_t kUnknownSecurity = std::numeric_limits<std::int64_t>::max();

// An active interface in mode 1 reporting the given SSID and security, which is what makes its
// network count as joined.
WiFiInterfaceState joined(std::string name, std::optional<std::string> ssid,
                          std::int64_t security) {
  return {.name = std::move(name),
          .serviceActive = true,
          .interfaceMode = 1,
          .ssid = std::move(ssid),
          .security = security};
}

class WiFiTrackerTest : public ::testing::Test {
 protected:
  // Any truthy result from store fails the test at once.
  void store(const NetworkState& state) { ASSERT_FALSE(state.store()); }
  std::shared_ptr<WiFiTracker> makeTracker() {
    return WiFiTracker::create(defaults_, logger_,
                               std::make_shared<platform::corewlan::SimulatedWiFiClient>(), main_);
  }
  PropertyValue::Array status(WiFiTracker& tracker) {
    std::promise<PropertyValue::Array> answer;
    // Turns the callback-style status query into a blocking call that returns the array.
    tracker.wifiStatus([&](const PropertyValue::Array& entries) { answer.set_value(entries); });
    return answer.get_future().get();
  }

  platform::testing::TemporaryRoot root_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::createWithPath(root_ / "suite.plist");
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::createDriven("main");
};

TEST_F(WiFiTrackerTest, SplitsJoinedNetworksBySecurityMode) {
  NetworkState state;
  Strings secure;
  Strings unsecure;
  for (const std::int64_t mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    const std::string ssid = "net" + std::to_string(mode);
    state.wifiInterfaces.push_back(joined("w" + std::to_string(mode), ssid, mode));
    // Modes 2–4 and 7–9 are expected secure and every other mode unsecure.
    const bool isSecure = (mode >= 2 && mode <= 4) || (mode >= 7 && mode <= 9);
    (isSecure ? secure : unsecure).push_back(ssid);
  }
  state.wifiInterfaces.push_back(joined("w12", "net12", kUnknownSecurity));
  unsecure.push_back("net12");
  // Without an SSID the station address names the network.
  WiFiInterfaceState hidden = joined("w13", std::nullopt, 4);
  hidden.bssid = "00:11:22:33:44:55";
  state.wifiInterfaces.push_back(hidden);
  // Sorting below moves the BSSID into place anyway.
  secure.insert(secure.begin(), "00:11:22:33:44:55");
  // Neither an interface that is down nor one without a mode counts.
  WiFiInterfaceState down = joined("w14", "down", 0);
  down.serviceActive = false;
  WiFiInterfaceState off = joined("w15", "off", 0);
  off.interfaceMode = 0;
  state.wifiInterfaces.push_back(down);
  state.wifiInterfaces.push_back(off);
  store(state);
  // The tracker's lists are sorted as strings, so "net10" comes before "net5" in the expectations
  // too.
  std::sort(unsecure.begin(), unsecure.end());
  std::sort(secure.begin(), secure.end());

  const auto tracker = makeTracker();
  // Creating the tracker reads no networks: ssids stays empty until updateSSIDs.
  EXPECT_TRUE(tracker->ssids().value().empty());
  Strings secureWhenTold;
  Strings unsecureWhenTold;
  // Reads both lists from inside the ssids observer to require that they are already updated when
  // it fires.
  tracker->ssids().observe([&](const StringSet&, const StringSet&) {
    secureWhenTold = tracker->secureSSIDs();
    unsecureWhenTold = tracker->unsecureSSIDs();
  });
  tracker->updateSSIDs();

  EXPECT_EQ(tracker->secureSSIDs(), secure);
  EXPECT_EQ(tracker->unsecureSSIDs(), unsecure);
  EXPECT_EQ(secureWhenTold, secure);
  EXPECT_EQ(unsecureWhenTold, unsecure);
  StringSet all(secure.begin(), secure.end());
  all.insert(unsecure.begin(), unsecure.end());
  EXPECT_EQ(tracker->ssids().value(), all);
  EXPECT_EQ(tracker->networkDisplayNames().value(), all);
  // Only unsecured networks are logged, as one sorted, quoted list.
  EXPECT_EQ(logger_->messages(),
            Strings{"Wi-Fi tracker - connected to unsecured Wi-Fis:[\"net0\", \"net1\", "
                    "\"net10\", \"net11\", \"net12\", \"net5\", \"net6\"]"});

  // A change of the secured networks alone writes no line; leaving the last unsecured
  // network writes the empty list.
  NetworkState secureOnly;
  // Going from seven unsecured networks to none writes "[]". Adding net4 later changes only the
  // secured list, so the line count stays at 2.
  secureOnly.wifiInterfaces = {joined("w2", "net2", 2)};
  store(secureOnly);
  tracker->updateSSIDs();
  EXPECT_EQ(logger_->messages().back(), "Wi-Fi tracker - connected to unsecured Wi-Fis:[]");
  secureOnly.wifiInterfaces.push_back(joined("w4", "net4", 4));
  store(secureOnly);
  tracker->updateSSIDs();
  EXPECT_EQ(tracker->secureSSIDs(), (Strings{"net2", "net4"}));
  EXPECT_TRUE(tracker->unsecureSSIDs().empty());
  EXPECT_EQ(logger_->messages().size(), 2u);
}

TEST_F(WiFiTrackerTest, PrimaryInterfacesAndTheirDisplayNames) {
  struct Case {
    const char* name;
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
    std::set<NetworkInterface> primary;
    StringSet displayNames;
  };
  const NetworkInterface wifi{"en0", "Wi-Fi", "IEEE80211"};
  const NetworkInterface ethernet{"en1", "Ethernet", "Ethernet"};
  // en3 has no display name, and utun9 has only a name and is not among the state's interfaces.
  const NetworkInterface unnamedEthernet{"en3", std::nullopt, "Ethernet"};
  const NetworkInterface unlisted{"utun9"};
  // Each case starts from the previous one's value.
  const Case cases[] = {
      {"both families on Ethernet", "en1", "en1", {ethernet}, {"Ethernet", "Home"}},
      {"families on two interfaces", "en0", "en1", {wifi, ethernet}, {"Ethernet", "Home"}},
      {"Wi-Fi only", "en0", "en0", {wifi}, {"Home"}},
      {"an unlisted interface alone keeps the old value", "utun9", std::nullopt, {wifi}, {"Home"}},
      {"an unlisted one beside a listed one",
       "utun9",
       "en1",
       {unlisted, ethernet},
       {"Ethernet", "Home"}},
      {"Ethernet without a display name", "en3", std::nullopt, {unnamedEthernet}, {"Home"}},
      {"no primary service", std::nullopt, std::nullopt, {}, {"Home"}},
  };
  NetworkState state = NetworkState::laptop();
  // en3 is added so the case without a display name refers to a listed interface.
  state.interfaces.push_back({"en3", std::nullopt, "Ethernet"});
  state.joinWiFi("Home", 4);
  store(state);
  const auto tracker = makeTracker();
  tracker->updateSSIDs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.primaryIPv4 = c.ipv4;
    state.primaryIPv6 = c.ipv6;
    store(state);
    tracker->updatePrimaryInterfaces();
    EXPECT_EQ(tracker->primaryInterfaces().value(), c.primary);
    EXPECT_EQ(tracker->networkDisplayNames().value(), c.displayNames);
  }
}

TEST_F(WiFiTrackerTest, StatusListsEachNetworkOnceConnectedFirst) {
  NetworkState state;
  state.interfaces = {{"en1", "Thunderbolt Ethernet", "Ethernet"}};
  state.primaryIPv4 = "en1";
  WiFiInterfaceState first = joined("en0", "home", 9);
  // A name seen twice keeps its first scan entry: zeta keeps -40 over -99, and Beta keeps en0's
  // -70 over en2's stronger -20. Names that are empty or missing are left out.
  first.networks = {{"zeta", -40, {0}},     {"home", -55, {9, 4}},    {"Beta", -70, {3}},
                    {"alpha", -80, {6, 1}}, {"Gamma", -60, {1, 0}},   {"delta", -65, {5, 10}},
                    {"", -30, {4}},         {std::nullopt, -30, {4}}, {"zeta", -99, {4}}};
  // Not active, still scanned; its name for the joined network does not make it connected.
  WiFiInterfaceState second{
      .name = "en2", .ssid = "Beta", .networks = {{"Beta", -20, {4}}, {"epsilon", -75, {7}}}};
  // Joined but failing to scan: the expected entry is connected with rssi 100 and no encryption
  // keys.
  WiFiInterfaceState failing = joined("en4", "Lobby", 0);
  failing.scanFails = true;
  failing.networks = {{"Lobby", -50, {0}}};
  state.wifiInterfaces = {first, second, failing};
  store(state);
  const auto tracker = makeTracker();
  tracker->updatePrimaryInterfaces();

  using D = PropertyValue::Dictionary;
  // Connected entries come first: joined Wi-Fi, then the primary Ethernet under its display name,
  // marked secure. The rest follow in case-insensitive name order (alpha, Beta, delta, epsilon,
  // Gamma, zeta).
  const PropertyValue::Array expected{
      D{{"ssid", "home"},
        {"connected", true},
        {"rssi", -55},
        {"encryption", "wpa2"},
        {"secure", true}},
      D{{"ssid", "Lobby"}, {"connected", true}, {"rssi", 100}},
      D{{"ssid", "Thunderbolt Ethernet"}, {"connected", true}, {"secure", true}},
      D{{"ssid", "alpha"},
        {"connected", false},
        {"rssi", -80},
        {"encryption", "dynamicWep"},
        {"secure", false}},
      D{{"ssid", "Beta"},
        {"connected", false},
        {"rssi", -70},
        {"encryption", "wpa"},
        {"secure", true}},
      D{{"ssid", "delta"},
        {"connected", false},
        {"rssi", -65},
        {"encryption", "unknown"},
        {"secure", false}},
      D{{"ssid", "epsilon"},
        {"connected", false},
        {"rssi", -75},
        {"encryption", "wpa"},
        {"secure", true}},
      D{{"ssid", "Gamma"},
        {"connected", false},
        {"rssi", -60},
        {"encryption", "wep"},
        {"secure", false}},
      D{{"ssid", "zeta"},
        {"connected", false},
        {"rssi", -40},
        {"encryption", "none"},
        {"secure", false}},
  };
  EXPECT_EQ(status(*tracker), expected);
}

TEST_F(WiFiTrackerTest, StoreNewsUpdatesPrimaryInterfacesBeforeNetworks) {
  NetworkState state = NetworkState::laptop();
  store(state);
  const auto tracker = makeTracker();
  Strings told;
  tracker->primaryInterfaces().observe(
      [&](const auto&, const auto&) { told.push_back("primaryInterfaces"); });
  tracker->ssids().observe([&](const auto&, const auto&) { told.push_back("ssids"); });
  // Keeps draining the main queue until the observers have been told count times in total.
  const auto waitForNews = [&](std::size_t count) {
    return platform::testing::waitUntil([&] {
      main_->drain();
      return told.size() >= count;
    });
  };

  state.joinWiFi("Home", 4);
  store(state);
  ASSERT_TRUE(waitForNews(2));
  // Joining a network changes the primary interfaces first, then the networks.
  EXPECT_EQ(told, (Strings{"primaryInterfaces", "ssids"}));
  EXPECT_EQ(tracker->networkDisplayNames().value(), StringSet{"Home"});

  // A switch keeps the primary interface: only the networks are read again.
  state.joinWiFi("Cafe", 0);
  store(state);
  ASSERT_TRUE(waitForNews(3));
  EXPECT_EQ(told.back(), "ssids");
  EXPECT_EQ(tracker->unsecureSSIDs(), Strings{"Cafe"});

  state.useEthernetOnly();
  store(state);
  ASSERT_TRUE(waitForNews(5));
  // Switching to Ethernet only produces both updates again, primary interfaces first, and the
  // display name becomes the interface's.
  EXPECT_EQ(told, (Strings{"primaryInterfaces", "ssids", "ssids", "primaryInterfaces", "ssids"}));
  EXPECT_EQ(tracker->networkDisplayNames().value(), StringSet{"Ethernet"});
}

}  // namespace
