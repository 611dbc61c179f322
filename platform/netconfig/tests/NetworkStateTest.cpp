/*
 * Exercises NetworkState in several ways. It checks that every field survives store() and load(),
 * and that fromDictionary rejects a value of the wrong kind. It checks that bytes no text can hold
 * are read back as U+FFFD. It checks that load() refuses anything but a regular file within
 * kMaxFileBytes without blocking. It checks that joinWiFi, leaveWiFi and useEthernetOnly move the
 * primary services. Finally, it checks that storing a state reports to a DynamicStore only the
 * changed keys that match its patterns. Tests that touch files hold a TemporaryRoot; the
 * transition test works only in memory and needs none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/netconfig/tests/NetconfigTestSupport.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/testing/TemporaryRoot.h"

namespace platform::netconfig {
namespace {

using platform::testing::TemporaryRoot;
using testing::Arrivals;

// The per-interface key for en0 that the notification test expects to be reported and reads
// SSID_STR from.
constexpr const char* kAirPortKey = "State:/Network/Interface/en0/AirPort";

TEST(NetworkStateTest, StoresAndLoadsEveryField) {
  const TemporaryRoot root;
  // With nothing stored yet, load() answers an empty state, not a failure.
  EXPECT_EQ(NetworkState::load(), NetworkState{});

  NetworkState state = NetworkState::laptop();
  state.joinWiFi("Cafe", 4, -61);
  // This second interface sets every optional field, including a scanned network without an SSID,
  // so the round trip covers each field.
  state.wifiInterfaces.push_back({.name = "en2",
                                  .serviceActive = true,
                                  .interfaceMode = 2,
                                  .bssid = "00:11:22:33:44:55",
                                  .security = 10,
                                  .scanFails = true,
                                  .networks = {{std::nullopt, -90, {0, 1}}}});
  state.interfaces.push_back({"en2", std::nullopt, std::nullopt});
  // store() answers an error only on failure, so false here means the state was written.
  ASSERT_FALSE(state.store());
  EXPECT_EQ(NetworkState::load(), state);

  // A value of the wrong kind anywhere makes the file unreadable as a whole.
  for (const PropertyValue::Dictionary& broken :
       {PropertyValue::Dictionary{{"PrimaryIPv4", 4}},
        PropertyValue::Dictionary{{"WiFi", PropertyValue::Array{PropertyValue::Dictionary{
                                               {"Name", "en0"}, {"Security", "WPA2"}}}}},
        PropertyValue::Dictionary{{"Interfaces", PropertyValue::Array{"en0"}}}}) {
    // Each dictionary has a single wrong value: a number for PrimaryIPv4, a string for Security,
    // and a string where an interface dictionary belongs.
    EXPECT_FALSE(NetworkState::fromDictionary(broken)) << PropertyValue(broken).description();
  }
  // A file that is not a property list fails to load, unlike a missing file, which loads as an
  // empty state.
  ASSERT_FALSE(writeFileAtomically(NetworkState::path(), "not a property list", 0644));
  EXPECT_FALSE(NetworkState::load());
}

TEST(NetworkStateTest, NetworkNamesAreKeptAsTextEveryStoreCanHold) {
  const TemporaryRoot root;
  // Control characters are a legitimate part of a broadcast name and stay.
  NetworkState state = NetworkState::laptop();
  // The literal is split because hex escapes are greedy: "\x01Bad" would read B, a and d as more
  // hex digits.
  state.joinWiFi(
      "Cafe\x01"
      "Bad\x1B",
      0);
  ASSERT_FALSE(state.store());
  EXPECT_EQ(NetworkState::load(), state);

  // What no text can hold reads as U+FFFD, in the joined name and in what a scan sees.
  const std::string bytes("Caf\xE9\0", 5);
  // The same bytes go into the joined SSID, the BSSID and a scanned network's SSID, so all three
  // readers are checked.
  const PropertyValue::Dictionary stored{
      {"WiFi",
       PropertyValue::Array{PropertyValue::Dictionary{
           {"Name", "en0"},
           {"SSID", bytes},
           {"BSSID", bytes},
           {"Networks", PropertyValue::Array{PropertyValue::Dictionary{{"SSID", bytes}}}}}}}};
  const auto read = NetworkState::fromDictionary(stored);
  ASSERT_TRUE(read);
  // Neither the lone 0xE9 byte nor the NUL survive. Each becomes one U+FFFD (EF BF BD), so the
  // five stored bytes read back as "Caf" plus two replacement characters.
  const std::string text = "Caf\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(read->wifiInterfaces.at(0).ssid, text);
  EXPECT_EQ(read->wifiInterfaces.at(0).bssid, text);
  EXPECT_EQ(read->wifiInterfaces.at(0).networks.at(0).ssid, text);
}

TEST(NetworkStateTest, AnythingButABoundedRegularFileReadsAsNoStateAtOnce) {
  const TemporaryRoot root;
  const std::string path = NetworkState::path();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Each case plants one kind of entry at the state path that load() must refuse without waiting
  // on it.
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      // Opening a FIFO waits for a writer; reading a device may never end.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      {"over the size limit",
       [&] {
         // The run of kMaxFileBytes letters alone reaches the limit, so the property-list text
         // around it puts the file over.
         std::ofstream(path) << "<plist version=\"1.0\"><dict><key>PrimaryIPv4</key><string>"
                             << std::string(NetworkState::kMaxFileBytes, 'e')
                             << "</string></dict></plist>";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the previous case planted, including the folder, before the next
    // one is made.
    std::filesystem::remove_all(path);
    c.plant();
    EXPECT_FALSE(NetworkState::load());
  }
}

// Works only in memory, so no temporary root is needed.
TEST(NetworkStateTest, JoinLeaveAndEthernetOnlyMoveThePrimaryServices) {
  NetworkState state = NetworkState::laptop();
  state.joinWiFi("Home", 4);
  // The second join switches en0 to the new network, and both joined networks end up in its
  // networks list.
  state.joinWiFi("Cafe", 0);
  EXPECT_EQ(state.primaryIPv4, "en0");
  EXPECT_EQ(state.wifiInterface("en0")->ssid, "Cafe");
  EXPECT_EQ(state.wifiInterface("en0")->security, 0);
  EXPECT_EQ(state.wifiInterface("en0")->networks.size(), 2u);
  // The global IPv6 entry follows the primary interface too.
  EXPECT_EQ(state.dynamicStoreEntries().at(NetworkState::kGlobalIPv6Key).at("PrimaryInterface"),
            PropertyValue("en0"));

  // Leaving clears primaryIPv4, deactivates the Wi-Fi service, and drops the global IPv4 entry
  // altogether.
  state.leaveWiFi();
  EXPECT_FALSE(state.primaryIPv4);
  EXPECT_FALSE(state.wifiInterface("en0")->serviceActive);
  EXPECT_FALSE(state.dynamicStoreEntries().contains(NetworkState::kGlobalIPv4Key));

  // Ethernet-only makes en1 primary and sets en0's interface mode to 0.
  state.useEthernetOnly();
  EXPECT_EQ(state.primaryIPv4, "en1");
  EXPECT_EQ(state.wifiInterface("en0")->interfaceMode, 0);
}

TEST(NetworkStateTest, DynamicStoreReportsTheStateKeysThatChanged) {
  const TemporaryRoot root;
  // A baseline is stored first, so the later store changes only what joining a network changes.
  ASSERT_FALSE(NetworkState::laptop().store());
  Arrivals<std::vector<std::string>> reported;
  const auto store = DynamicStore::create(
      "test", [&](const std::vector<std::string>& keys) { reported.add(keys); });
  // The first pattern is a regular expression matching the AirPort key of any interface.
  ASSERT_TRUE(store->setNotificationKeys(
      {}, {"State:/Network/Interface/[^/]+/AirPort", "State:/Network/Global/IPv4"}));
  const auto queue = DispatchQueue::create("networkState.test");
  ASSERT_FALSE(store->setDispatchQueue(queue));

  NetworkState state = NetworkState::laptop();
  state.joinWiFi("Home", 4);
  // This one store changes the IPv4, IPv6 and en0 keys, and a single report should list just the
  // two that match the patterns.
  ASSERT_FALSE(state.store());
  // The IPv6 key changed too, but nobody asked for it.
  EXPECT_EQ(reported.waitFor(1).front(),
            (std::vector<std::string>{NetworkState::kGlobalIPv4Key, kAirPortKey}));
  // value() reads the entry through the store, showing the joined SSID under SSID_STR.
  EXPECT_EQ(store->value(kAirPortKey)->at("SSID_STR"), PropertyValue("Home"));
}

}  // namespace
}  // namespace platform::netconfig
