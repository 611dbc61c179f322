#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::netconfig {

// One entry of the system's interface list; each field may be unknown.
struct SystemInterface {
  std::optional<std::string> bsdName{};
  std::optional<std::string> displayName{};
  std::optional<std::string> type{};

  bool operator==(const SystemInterface&) const = default;
};

// A network a Wi-Fi scan finds.
struct VisibleWiFiNetwork {
  std::optional<std::string> ssid{};
  std::int64_t rssi = 0;
  // The security modes it offers, as raw security-mode numbers.
  std::vector<std::int64_t> securities{};

  bool operator==(const VisibleWiFiNetwork&) const = default;
};

// One Wi-Fi interface: whether it is up, the network it joined and what it can see.
struct WiFiInterfaceState {
  std::string name;
  bool serviceActive = false;
  // 0: no mode (the radio is off).
  std::int64_t interfaceMode = 0;
  std::optional<std::string> ssid{};
  std::optional<std::string> bssid{};
  // The joined network's security mode number.
  std::int64_t security = 0;
  // A scan of this interface fails.
  bool scanFails = false;
  std::vector<VisibleWiFiNetwork> networks{};

  bool operator==(const WiFiInterfaceState&) const = default;
};

// How this machine is attached to networks. Linux gives no such view in one place, so
// the stand-in keeps a simulated machine in "<root>/var/run/netconfig/machine/state.plist",
// which tests and the demo write. The folder is its own: the users who may change the
// simulated networks need no right to the folder where root puts preferences in force.
// A source reading the real machine could fill the same record later. The dynamic store
// derives its "State:/" keys from it and the Wi-Fi client its interfaces, so every
// process under the root sees the same machine.
struct NetworkState {
  static constexpr const char* kWiFiInterface = "en0";
  static constexpr const char* kEthernetInterface = "en1";
  static constexpr const char* kEthernetType = "Ethernet";
  static constexpr const char* kWiFiType = "IEEE80211";
  static constexpr const char* kGlobalIPv4Key = "State:/Network/Global/IPv4";
  static constexpr const char* kGlobalIPv6Key = "State:/Network/Global/IPv6";
  static constexpr const char* kPrimaryInterfaceProperty = "PrimaryInterface";

  // The system's interface list.
  std::vector<SystemInterface> interfaces{};
  // BSD names of the interfaces that carry the primary IPv4 and IPv6 service.
  std::optional<std::string> primaryIPv4{};
  std::optional<std::string> primaryIPv6{};
  std::vector<WiFiInterfaceState> wifiInterfaces{};

  bool operator==(const NetworkState&) const = default;

  // Interfaces and visible networks of a machine or two: far below this. Anything
  // larger, or anything but a regular file in its place (a FIFO would block the
  // reader, a device could be endless), cannot be read.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  static std::string path();
  // The stored machine: an empty one when nothing is stored, nothing when the file
  // cannot be read as a network state.
  static std::optional<NetworkState> load();
  // Written atomically, so watchers of the folder see a move into it.
  OptionalError store() const;

  PropertyValue::Dictionary dictionary() const;
  static std::optional<NetworkState> fromDictionary(const PropertyValue::Dictionary& dictionary);

  // The dynamic-store keys of this state: "State:/Network/Global/IPv4" and "…/IPv6"
  // with "PrimaryInterface", and "State:/Network/Interface/<name>/AirPort" per Wi-Fi
  // interface.
  std::map<std::string, PropertyValue::Dictionary> dynamicStoreEntries() const;

  // A laptop with a Wi-Fi interface (en0) and an Ethernet port (en1), on no network.
  static NetworkState laptop();
  // The laptop's Wi-Fi joins `ssid` (a switch when it was on another network), which
  // becomes visible and carries the primary services.
  void joinWiFi(const std::string& ssid, std::int64_t security, std::int64_t rssi = -50);
  // The Wi-Fi leaves its network; the primary services go with it.
  void leaveWiFi();
  // The Wi-Fi is off and the Ethernet port carries the primary services.
  void useEthernetOnly();
  WiFiInterfaceState* wifiInterface(const std::string& name);
};

}  // namespace platform::netconfig
