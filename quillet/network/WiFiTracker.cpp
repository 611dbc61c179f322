/*
 * Tracks the Wi-Fi networks and primary interfaces the machine is on, fed by dynamic-store
 * notifications on the main queue for AirPort interface keys and the global IPv4 and IPv6 keys. A
 * global-key change rereads the primary interfaces, and an AirPort change rereads the SSIDs. Both
 * paths end by recomputing `networkDisplayNames_` as the SSIDs plus named Ethernet interfaces. The
 * secure and unsecure SSID lists sit under `listsMutex_` for readers on other threads.
 * `wifiStatus` builds a scan-based status list on its own operation queue.
 */
#include "quillet/network/WiFiTracker.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/netconfig/NetworkInterfaceList.h"
#include "platform/netconfig/NetworkState.h"
#include "platform/runtime/ProcessInfo.h"

namespace quillet::network {
namespace {

using platform::PropertyValue;
using platform::corewlan::CWInterface;
using platform::corewlan::CWNetwork;
using platform::corewlan::CWSecurity;

constexpr const char* kGlobalIPv4Key = "State:/Network/Global/IPv4";
constexpr const char* kGlobalIPv6Key = "State:/Network/Global/IPv6";
constexpr const char* kPrimaryInterfaceProperty = "PrimaryInterface";
constexpr const char* kInterfaceKeyPart = "State:/Network/Interface";
constexpr const char* kAirPortKeyPart = "AirPort";
// A connected network that no scan showed is listed at full strength.
constexpr std::int64_t kUnscannedRssi = 100;

// WPA and WPA2 in personal, enterprise or mixed form count as secure. WEP, dynamic WEP, open
// networks and any value outside the listed cases do not.
bool isSecure(std::int64_t security) {
  switch (static_cast<CWSecurity>(security)) {
    case CWSecurity::wpaPersonal:
    case CWSecurity::wpaPersonalMixed:
    case CWSecurity::wpa2Personal:
    case CWSecurity::wpaEnterprise:
    case CWSecurity::wpaEnterpriseMixed:
    case CWSecurity::wpa2Enterprise:
      return true;
    default:
      return false;
  }
}

// An interface counts only while its service is active and its mode is nonzero.
bool isActive(const CWInterface& wifi) { return wifi.serviceActive() && wifi.interfaceMode() != 0; }

// An Ethernet interface without a display name is never listed as a network.
bool isEthernetWithName(const NetworkInterface& record) {
  return record.type == NetworkInterface::kEthernetType && record.displayName.has_value();
}

bool supportsAny(const CWNetwork& network, std::initializer_list<CWSecurity> securities) {
  return std::any_of(securities.begin(), securities.end(),
                     [&](CWSecurity security) { return network.supportsSecurity(security); });
}

// The strongest security the network offers, as the status entry names it.
std::pair<const char*, bool> encryptionOf(const CWNetwork& network) {
  // Checked strongest first, so a network offering both WPA2 personal and WEP reports "wpa2" and
  // secure. Either kind of WEP reports insecure, and "unknown" covers a network that matches none
  // of the checks.
  if (supportsAny(network, {CWSecurity::wpa2Personal, CWSecurity::wpa2Enterprise})) {
    return {"wpa2", true};
  }
  if (supportsAny(network, {CWSecurity::wpaEnterprise, CWSecurity::wpaEnterpriseMixed,
                            CWSecurity::wpaPersonal, CWSecurity::wpaPersonalMixed})) {
    return {"wpa", true};
  }
  if (network.supportsSecurity(CWSecurity::dynamicWep)) return {"dynamicWep", false};
  if (network.supportsSecurity(CWSecurity::wep)) return {"wep", false};
  if (network.supportsSecurity(CWSecurity::none)) return {"none", false};
  return {"unknown", false};
}

// The names as a list's text: ["a", "b"].
std::string listText(const std::vector<std::string>& names) {
  // Quotes and backslashes are escaped, so a"b becomes "a\"b"; an empty list gives "[]".
  std::string text = "[";
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) text += ", ";
    text += '"';
    for (const char character : names[index]) {
      if (character == '"' || character == '\\') text += '\\';
      text += character;
    }
    text += '"';
  }
  return text + "]";
}

// Compares byte by byte after std::tolower. The cast through unsigned char keeps negative char
// values out of std::tolower, whose behaviour is undefined for them.
bool lessIgnoringCase(const std::string& left, const std::string& right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                      [](char a, char b) {
                                        return std::tolower(static_cast<unsigned char>(a)) <
                                               std::tolower(static_cast<unsigned char>(b));
                                      });
}

// Every entry built in statusEntries has a string "ssid" and a "connected" key, which both lookups
// rely on; at() throws on an entry that lacks one.
const std::string& ssidOf(const PropertyValue::Dictionary& entry) {
  return *entry.at("ssid").asString();
}

bool isConnected(const PropertyValue::Dictionary& entry) {
  return entry.at("connected").asBool().value_or(false);
}

}  // namespace

// The store is attached only after the tracker exists, because its callback captures this object.
std::shared_ptr<WiFiTracker> WiFiTracker::create(
    std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<platform::Logger> logger,
    std::shared_ptr<platform::corewlan::CWWiFiClient> wifiClient,
    std::shared_ptr<platform::DispatchQueue> mainQueue) {
  std::shared_ptr<WiFiTracker> tracker(
      new WiFiTracker(std::move(defaults), std::move(logger), std::move(wifiClient)));
  tracker->attachStore(std::move(mainQueue));
  return tracker;
}

WiFiTracker::WiFiTracker(std::shared_ptr<platform::UserDefaults> defaults,
                         std::shared_ptr<platform::Logger> logger,
                         std::shared_ptr<platform::corewlan::CWWiFiClient> wifiClient)
    : logger_(std::move(logger)),
      defaults_(std::move(defaults)),
      wifiClient_(std::move(wifiClient)),
      wifiStatusQueue_(platform::OperationQueue::create(kStatusQueueName)) {}

WiFiTracker::~WiFiTracker() {
  // Clearing the queue stops further store callbacks, which hold a raw pointer to this tracker.
  if (dynamicStore_) dynamicStore_->setDispatchQueue(nullptr);
}

void WiFiTracker::attachStore(std::shared_ptr<platform::DispatchQueue> mainQueue) {
  // The store stops its news before this tracker goes (destructor), so the callback
  // never outlives it.
  dynamicStore_ = platform::netconfig::DynamicStore::create(
      platform::ProcessInfo::processName(),
      [this](const std::vector<std::string>& changedKeys) { storeDidChange(changedKeys); });
  // Without a store no notification arrives, and readPrimaryInterfaces returns an empty set.
  if (!dynamicStore_) {
    logger_->error("Failed to get WiFi tracker dynamic store reference");
    return;
  }
  // The pattern covers the AirPort key of any interface; the two global keys are matched as given.
  if (!dynamicStore_->setNotificationKeys(
          {}, {"State:/Network/Interface/[^/]+/AirPort", kGlobalIPv4Key, kGlobalIPv6Key})) {
    logger_->error("Failed to set WiFi tracker dynamic store notification patterns");
    return;
  }
  if (dynamicStore_->setDispatchQueue(std::move(mainQueue))) {
    logger_->error("Failed to set WiFi tracker dynamic store notification queue");
  }
}

// Keys are matched by substring. If both kinds changed, primary interfaces update first and the
// display names are recomputed twice, ending with the current SSIDs.
void WiFiTracker::storeDidChange(const std::vector<std::string>& changedKeys) {
  bool wifiChanged = false;
  bool primaryChanged = false;
  for (const std::string& key : changedKeys) {
    if (key.find(kInterfaceKeyPart) != std::string::npos &&
        key.find(kAirPortKeyPart) != std::string::npos) {
      wifiChanged = true;
    } else if (key.find(kGlobalIPv4Key) != std::string::npos ||
               key.find(kGlobalIPv6Key) != std::string::npos) {
      primaryChanged = true;
    }
  }
  if (primaryChanged) updatePrimaryInterfaces();
  if (wifiChanged) updateSSIDs();
}

std::vector<std::string> WiFiTracker::secureSSIDs() const {
  std::lock_guard lock(listsMutex_);
  return secureSSIDs_;
}

std::vector<std::string> WiFiTracker::unsecureSSIDs() const {
  std::lock_guard lock(listsMutex_);
  return unsecureSSIDs_;
}

// When both global keys name the same interface, it is recorded once. An interface missing from
// the system list is recorded by BSD name alone, with no display name or type. Without that list
// or the store, the result is empty.
std::set<NetworkInterface> WiFiTracker::readPrimaryInterfaces() const {
  std::set<NetworkInterface> result;
  const auto interfaces = platform::netconfig::copyAllNetworkInterfaces();
  if (!interfaces || !dynamicStore_) return result;

  for (const char* key : {kGlobalIPv4Key, kGlobalIPv6Key}) {
    const auto value = dynamicStore_->value(key);
    if (!value) continue;
    const auto primary = value->find(kPrimaryInterfaceProperty);
    if (primary == value->end() || !primary->second.asString()) continue;
    const std::string& bsdName = *primary->second.asString();
    if (std::any_of(result.begin(), result.end(),
                    [&](const NetworkInterface& record) { return record.bsdName == bsdName; })) {
      continue;
    }
    const auto listed = std::find_if(interfaces->begin(), interfaces->end(),
                                     [&](const platform::netconfig::SystemInterface& entry) {
                                       return entry.bsdName == bsdName;
                                     });
    if (listed == interfaces->end()) {
      result.insert(NetworkInterface{bsdName});
    } else {
      result.insert(NetworkInterface{bsdName, listed->displayName, listed->type});
    }
  }
  return result;
}

void WiFiTracker::updatePrimaryInterfaces() {
  std::set<NetworkInterface> read = readPrimaryInterfaces();
  // An unchanged set notifies nobody and leaves the display names as they are.
  if (read == primaryInterfaces_.value()) return;
  // Interfaces the system does not list yet are not worth a change of networks.
  if (!read.empty() && std::none_of(read.begin(), read.end(), [](const NetworkInterface& record) {
        return record.type.has_value();
      })) {
    return;
  }
  primaryInterfaces_.setValue(std::move(read));
  updateNetworkDisplayNames();
}

void WiFiTracker::updateNetworkDisplayNames() {
  // Being a set, the result holds a name shared by an SSID and an Ethernet interface only once.
  std::set<std::string> names = ssids_.value();
  for (const NetworkInterface& record : primaryInterfaces_.value()) {
    if (isEthernetWithName(record)) names.insert(*record.displayName);
  }
  networkDisplayNames_.setValue(std::move(names));
}

void WiFiTracker::updateSSIDs() {
  std::set<std::string> all;
  std::set<std::string> secure;
  std::set<std::string> unsecure;
  for (const auto& wifi : wifiClient_->interfaces()) {
    if (!isActive(*wifi)) continue;
    // A network without an SSID is listed by its BSSID; an interface with neither is skipped.
    std::optional<std::string> name = wifi->ssid();
    if (!name) name = wifi->bssid();
    if (!name) continue;
    all.insert(*name);
    (isSecure(wifi->security()) ? secure : unsecure).insert(*name);
  }

  // Built from sets, both lists are sorted and free of duplicates, so comparing them with the
  // stored lists detects only real changes.
  std::vector<std::string> secureList(secure.begin(), secure.end());
  std::vector<std::string> unsecureList(unsecure.begin(), unsecure.end());
  bool unsecureChanged = false;
  {
    std::lock_guard lock(listsMutex_);
    if (secureList != secureSSIDs_) secureSSIDs_ = secureList;
    if (unsecureList != unsecureSSIDs_) {
      unsecureSSIDs_ = unsecureList;
      unsecureChanged = true;
    }
  }
  // Only a change to the unsecure list is logged, and only after the lock is released.
  if (unsecureChanged) {
    logger_->info("Wi-Fi tracker - connected to unsecured Wi-Fis:" + listText(unsecureList));
  }

  // Both lists are current before the observers of `ssids` hear of the change.
  if (all != ssids_.value()) {
    ssids_.setValue(std::move(all));
    updateNetworkDisplayNames();
  }
}

void WiFiTracker::wifiStatus(StatusCompletion completion) {
  // The operation holds the tracker weakly. If the tracker is gone, or the completion is empty,
  // nothing is called.
  wifiStatusQueue_->addOperation([weakSelf = weak_from_this(), completion = std::move(completion)] {
    const auto self = weakSelf.lock();
    if (!self || !completion) return;
    completion(self->statusEntries());
  });
}

PropertyValue::Array WiFiTracker::statusEntries() const {
  // Connected means the SSID of an active interface; unlike updateSSIDs, there is no BSSID
  // fallback here.
  const auto interfaces = wifiClient_->interfaces();
  std::set<std::string> connected;
  for (const auto& wifi : interfaces) {
    if (!isActive(*wifi)) continue;
    if (auto ssid = wifi->ssid()) connected.insert(std::move(*ssid));
  }

  std::vector<PropertyValue::Dictionary> entries;
  std::set<std::string> seen;
  for (const auto& wifi : interfaces) {
    // Each interface scans for all networks, and a failed scan skips that interface. Nameless
    // networks are dropped, and an SSID seen on an earlier interface keeps its first entry.
    auto scan = wifi->scanForNetworksWithName(std::nullopt);
    if (!scan) continue;
    for (const CWNetwork& network : scan.value()) {
      const std::optional<std::string>& ssid = network.ssid();
      if (!ssid || ssid->empty() || !seen.insert(*ssid).second) continue;
      const auto [encryption, secure] = encryptionOf(network);
      entries.push_back({{"ssid", *ssid},
                         {"connected", connected.contains(*ssid)},
                         {"rssi", network.rssiValue()},
                         {"encryption", encryption},
                         {"secure", secure}});
    }
  }
  // A connected network that no scan showed gets an entry without "encryption" or "secure".
  for (const std::string& ssid : connected) {
    if (seen.contains(ssid)) continue;
    entries.push_back({{"ssid", ssid}, {"connected", true}, {"rssi", kUnscannedRssi}});
  }
  // The observable's value is read under its own lock, so another thread may assign it.
  for (const NetworkInterface& record : primaryInterfaces_.value()) {
    if (!isEthernetWithName(record)) continue;
    // A named Ethernet primary interface appears as connected and secure, with no "rssi".
    entries.push_back({{"ssid", *record.displayName}, {"connected", true}, {"secure", true}});
  }

  // Connected entries come first, then names in case-insensitive order. With "beta" and "alpha2"
  // connected and "Alpha" not, the order is "alpha2", "beta", "Alpha". The stable sort keeps scan
  // order for names that are equal ignoring case.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const PropertyValue::Dictionary& left, const PropertyValue::Dictionary& right) {
        if (isConnected(left) != isConnected(right)) return isConnected(left);
        return lessIgnoringCase(ssidOf(left), ssidOf(right));
      });
  return PropertyValue::Array(std::make_move_iterator(entries.begin()),
                              std::make_move_iterator(entries.end()));
}

}  // namespace quillet::network
