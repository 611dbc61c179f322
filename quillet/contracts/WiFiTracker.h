#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/PropertyValue.h"
#include "quillet/core/Observable.h"

namespace quillet {

// A network interface that carries the primary route.
struct NetworkInterface {
  static constexpr const char* kEthernetType = "Ethernet";

  std::string bsdName;
  std::optional<std::string> displayName{};
  std::optional<std::string> type{};

  auto operator<=>(const NetworkInterface&) const = default;
};

// The Wi-Fi networks and primary interfaces the machine is on.
class WiFiTracker {
 public:
  // One entry per scanned network: {"ssid", "connected", "rssi", "encryption"
  // ("wpa2", "wpa", "dynamicWep", "wep", "none" or "unknown"), "secure"}; a connected
  // network the scan missed {"ssid", "connected": true, "rssi": 100}; a primary
  // Ethernet interface {"ssid": its display name, "connected": true, "secure": true}.
  // Connected entries first, then by SSID ignoring case.
  using StatusCompletion = std::function<void(const platform::PropertyValue::Array& entries)>;

  virtual ~WiFiTracker() = default;

  // The SSIDs and the display names of primary Ethernet interfaces.
  virtual Observable<std::set<std::string>>& networkDisplayNames() = 0;
  virtual Observable<std::set<NetworkInterface>>& primaryInterfaces() = 0;
  // The network name (or the station address) of every active Wi-Fi interface.
  virtual Observable<std::set<std::string>>& ssids() = 0;
  // Current networks secured with WPA or WPA2.
  virtual std::vector<std::string> secureSSIDs() const = 0;
  virtual std::vector<std::string> unsecureSSIDs() const = 0;

  // Reads the current networks of every interface again.
  virtual void updateSSIDs() = 0;
  virtual void updatePrimaryInterfaces() = 0;
  // Runs on the queue "WiFiTrackerStatus"; so does the completion.
  virtual void wifiStatus(StatusCompletion completion) = 0;
};

}  // namespace quillet
