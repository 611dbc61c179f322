/*
 * Keeps a simulated machine's network attachment as a property list file and turns it into
 * dynamic-store entries. load() reads the file through the Reader class and the interfaceFrom,
 * networkFrom and wifiFrom helpers. Any entry of the wrong kind makes the whole state unreadable.
 * store() writes dictionary() as a binary list. The joinWiFi, leaveWiFi and useEthernetOnly edits
 * touch only the en0 Wi-Fi entry (joinWiFi adds it when absent) and the primary IPv4/IPv6 names,
 * which dynamicStoreEntries() maps to "State:/" keys.
 */
#include "platform/netconfig/NetworkState.h"

#include <algorithm>
#include <cerrno>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Utf8.h"

namespace platform::netconfig {
namespace {

// Never used as is: path() passes it through paths::resolve first.
constexpr const char* kStatePath = "/var/run/netconfig/machine/state.plist";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

constexpr const char* kInterfacesKey = "Interfaces";
constexpr const char* kPrimaryIPv4Key = "PrimaryIPv4";
constexpr const char* kPrimaryIPv6Key = "PrimaryIPv6";
constexpr const char* kWiFiKey = "WiFi";

using Dictionary = PropertyValue::Dictionary;
using Array = PropertyValue::Array;

// Reads one entry; a missing entry is fine, one of the wrong kind fails the read.
class Reader {
 public:
  // Keeps a reference, so the dictionary must outlive the reader; each helper below reads from a
  // dictionary it holds for the whole read.
  explicit Reader(const Dictionary& dictionary) : dictionary_(dictionary) {}

  // Stays true until some accessor meets a value of the wrong kind. Callers read every field first
  // and test this once at the end.
  bool ok() const { return ok_; }

  std::optional<std::string> string(std::string_view key) {
    const PropertyValue* value = find(key);
    if (!value) return std::nullopt;
    // A present entry of another kind, e.g. an integer under "BSDName", reads as absent and makes
    // ok() false.
    if (!value->asString()) return fail<std::string>();
    return *value->asString();
  }
  // A network's name, which a radio broadcasts as up to 32 bytes of any kind: a zero
  // byte or bytes that are not UTF-8 read as U+FFFD, like the system's text of such a
  // name, so that the product can show, keep and trust it as text.
  std::optional<std::string> name(std::string_view key) {
    std::optional<std::string> text = string(key);
    if (text) text = textFromBytes(*text);
    return text;
  }
  std::int64_t integer(std::string_view key) {
    const PropertyValue* value = find(key);
    if (!value) return 0;
    // fail() always returns nullopt, so a wrong kind also yields 0, like a missing entry, but
    // marks the read failed.
    if (!value->asInteger()) return fail<std::int64_t>().value_or(0);
    return *value->asInteger();
  }
  bool boolean(std::string_view key) {
    const PropertyValue* value = find(key);
    if (!value) return false;
    // Same rule as integer(): a wrong kind reads as false and fails the read.
    if (!value->asBool()) return fail<bool>().value_or(false);
    return *value->asBool();
  }
  // Each element goes through `read`, which reports whether it could.
  template <typename T, typename Read>
  std::vector<T> array(std::string_view key, Read read) {
    std::vector<T> result;
    const PropertyValue* value = find(key);
    if (!value) return result;
    // A non-array entry yields the empty vector and fails the read.
    if (!value->asArray()) return fail<std::vector<T>>().value_or(result);
    for (const PropertyValue& element : *value->asArray()) {
      std::optional<T> item = read(element);
      // One bad element discards the elements already read. An array of three whose second element
      // is rejected gives an empty vector and ok() false, never a partial list.
      if (!item) return fail<std::vector<T>>().value_or(std::vector<T>{});
      result.push_back(std::move(*item));
    }
    return result;
  }

 private:
  const PropertyValue* find(std::string_view key) const {
    const auto found = dictionary_.find(key);
    return found == dictionary_.end() ? nullptr : &found->second;
  }
  template <typename T>
  std::optional<T> fail() {
    ok_ = false;
    return std::nullopt;
  }

  const Dictionary& dictionary_;
  bool ok_ = true;
};

// Absent optionals are left out rather than written as empty strings, so the readers get them back
// as nullopt.
void putString(Dictionary& dictionary, const char* key, const std::optional<std::string>& value) {
  if (value) dictionary.emplace(key, *value);
}

std::optional<SystemInterface> interfaceFrom(const PropertyValue& value) {
  if (!value.asDictionary()) return std::nullopt;
  Reader reader(*value.asDictionary());
  // All three fields are optional, so an empty dictionary still gives an entry; only a non-string
  // value rejects it.
  SystemInterface entry{reader.string("BSDName"), reader.string("DisplayName"),
                        reader.string("Type")};
  if (!reader.ok()) return std::nullopt;
  return entry;
}

std::optional<VisibleWiFiNetwork> networkFrom(const PropertyValue& value) {
  if (!value.asDictionary()) return std::nullopt;
  Reader reader(*value.asDictionary());
  VisibleWiFiNetwork network;
  network.ssid = reader.name("SSID");
  network.rssi = reader.integer("RSSI");
  network.securities = reader.array<std::int64_t>(
      "Securities", [](const PropertyValue& element) { return element.asInteger(); });
  if (!reader.ok()) return std::nullopt;
  return network;
}

std::optional<WiFiInterfaceState> wifiFrom(const PropertyValue& value) {
  if (!value.asDictionary()) return std::nullopt;
  Reader reader(*value.asDictionary());
  WiFiInterfaceState wifi;
  wifi.name = reader.string("Name").value_or("");
  wifi.serviceActive = reader.boolean("ServiceActive");
  wifi.interfaceMode = reader.integer("InterfaceMode");
  wifi.ssid = reader.name("SSID");
  wifi.bssid = reader.name("BSSID");
  wifi.security = reader.integer("Security");
  wifi.scanFails = reader.boolean("ScanFails");
  // One rejected network fails this reader, so the whole interface is rejected too.
  wifi.networks = reader.array<VisibleWiFiNetwork>("Networks", networkFrom);
  // A missing or empty name rejects the interface, and through Reader::array the whole Wi-Fi list
  // and the load: a Wi-Fi entry {"Name": ""} makes load() return nothing.
  if (!reader.ok() || wifi.name.empty()) return std::nullopt;
  return wifi;
}

}  // namespace

std::string NetworkState::path() { return paths::resolve(kStatePath); }

std::optional<NetworkState> NetworkState::load() {
  std::string bytes;
  if (const auto error = readRegularFile(path(), kMaxFileBytes, bytes)) {
    // A missing file is a machine with no interfaces, no Wi-Fi and no primary services. Any other
    // read error gives nothing, as an unparsable file does.
    if (error->isPosix(ENOENT)) return NetworkState{};
    return std::nullopt;
  }
  const auto stored = PropertyList::parse(bytes);
  // The top level must be a dictionary; a list whose root is an array or a string parses but is
  // rejected.
  if (!stored || !stored->asDictionary()) return std::nullopt;
  return fromDictionary(*stored->asDictionary());
}

OptionalError NetworkState::store() const {
  const std::string file = path();
  // The folder is created before the atomic write, and a failure there is returned as it is.
  if (auto error = createParentDirectories(file, kFolderMode)) return error;
  // Binary, since a network's name may hold control characters, which XML cannot carry;
  // load() reads either form.
  const auto bytes =
      PropertyList::serialize(PropertyValue(dictionary()), PropertyList::Format::Binary);
  if (!bytes)
    return Error{.domain = "NetworkState",
                 .code = 1,
                 .description = "The network state cannot be serialized"};
  return writeFileAtomically(file, *bytes, kFileMode);
}

PropertyValue::Dictionary NetworkState::dictionary() const {
  // Each field goes under the key its ...From reader looks up, so load() can read back what
  // store() wrote.
  Array interfaceEntries;
  for (const SystemInterface& entry : interfaces) {
    Dictionary item;
    putString(item, "BSDName", entry.bsdName);
    putString(item, "DisplayName", entry.displayName);
    putString(item, "Type", entry.type);
    interfaceEntries.emplace_back(std::move(item));
  }
  Array wifiEntries;
  for (const WiFiInterfaceState& wifi : wifiInterfaces) {
    Array networks;
    for (const VisibleWiFiNetwork& network : wifi.networks) {
      // RSSI and securities are always written, even when 0 or empty; only the SSID is left out
      // when unknown.
      Dictionary item{{"RSSI", network.rssi},
                      {"Securities", Array(network.securities.begin(), network.securities.end())}};
      putString(item, "SSID", network.ssid);
      networks.emplace_back(std::move(item));
    }
    Dictionary item{{"Name", wifi.name},
                    {"ServiceActive", wifi.serviceActive},
                    {"InterfaceMode", wifi.interfaceMode},
                    {"Security", wifi.security},
                    {"ScanFails", wifi.scanFails},
                    {"Networks", std::move(networks)}};
    putString(item, "SSID", wifi.ssid);
    putString(item, "BSSID", wifi.bssid);
    wifiEntries.emplace_back(std::move(item));
  }
  // Both lists are written even when empty; the primary names only when set.
  Dictionary result{{kInterfacesKey, std::move(interfaceEntries)},
                    {kWiFiKey, std::move(wifiEntries)}};
  putString(result, kPrimaryIPv4Key, primaryIPv4);
  putString(result, kPrimaryIPv6Key, primaryIPv6);
  return result;
}

std::optional<NetworkState> NetworkState::fromDictionary(
    const PropertyValue::Dictionary& dictionary) {
  Reader reader(dictionary);
  NetworkState state;
  state.interfaces = reader.array<SystemInterface>(kInterfacesKey, interfaceFrom);
  state.primaryIPv4 = reader.string(kPrimaryIPv4Key);
  state.primaryIPv6 = reader.string(kPrimaryIPv6Key);
  state.wifiInterfaces = reader.array<WiFiInterfaceState>(kWiFiKey, wifiFrom);
  if (!reader.ok()) return std::nullopt;
  return state;
}

std::map<std::string, PropertyValue::Dictionary> NetworkState::dynamicStoreEntries() const {
  std::map<std::string, Dictionary> entries;
  // Each Global key appears only while its primary name is set, so leaving Wi-Fi on a Wi-Fi-only
  // machine removes both.
  if (primaryIPv4) entries[kGlobalIPv4Key] = {{kPrimaryInterfaceProperty, *primaryIPv4}};
  if (primaryIPv6) entries[kGlobalIPv6Key] = {{kPrimaryInterfaceProperty, *primaryIPv6}};
  for (const WiFiInterfaceState& wifi : wifiInterfaces) {
    // The name becomes a path segment of the key. A name such as "a/b" would give
    // "State:/Network/Interface/a/b/AirPort", so it is skipped.
    if (wifi.name.find('/') != std::string::npos) continue;
    // Any nonzero interface mode counts as powered on.
    Dictionary airPort{{"Power Status", wifi.interfaceMode != 0},
                       {"Service Active", wifi.serviceActive}};
    putString(airPort, "SSID_STR", wifi.ssid);
    putString(airPort, "BSSID", wifi.bssid);
    // Two Wi-Fi entries with the same name share one key, and the later one wins.
    entries["State:/Network/Interface/" + wifi.name + "/AirPort"] = std::move(airPort);
  }
  return entries;
}

NetworkState NetworkState::laptop() {
  NetworkState state;
  state.interfaces = {{kWiFiInterface, "Wi-Fi", kWiFiType},
                      {kEthernetInterface, "Ethernet", kEthernetType}};
  // Mode 1 puts the radio on, but the service is inactive and no primary service is set.
  state.wifiInterfaces = {WiFiInterfaceState{.name = kWiFiInterface, .interfaceMode = 1}};
  return state;
}

WiFiInterfaceState* NetworkState::wifiInterface(const std::string& name) {
  const auto found =
      std::find_if(wifiInterfaces.begin(), wifiInterfaces.end(),
                   [&](const WiFiInterfaceState& wifi) { return wifi.name == name; });
  // The first entry with that name. The pointer is into wifiInterfaces, so adding an interface can
  // invalidate it.
  return found == wifiInterfaces.end() ? nullptr : &*found;
}

void NetworkState::joinWiFi(const std::string& ssid, std::int64_t security, std::int64_t rssi) {
  WiFiInterfaceState* wifi = wifiInterface(kWiFiInterface);
  // A state with no en0 entry, e.g. the empty one load() gives for a missing file, gets one with
  // default fields.
  if (!wifi) wifi = &wifiInterfaces.emplace_back(WiFiInterfaceState{.name = kWiFiInterface});
  wifi->serviceActive = true;
  wifi->interfaceMode = 1;
  wifi->ssid = ssid;
  // The new network's BSSID is not known, so the old one is cleared rather than kept.
  wifi->bssid.reset();
  wifi->security = security;
  // Drops earlier entries with this SSID so the joined network is listed once, with only
  // `security` and the given RSSI.
  std::erase_if(wifi->networks,
                [&](const VisibleWiFiNetwork& network) { return network.ssid == ssid; });
  wifi->networks.push_back({ssid, rssi, {security}});
  primaryIPv4 = kWiFiInterface;
  primaryIPv6 = kWiFiInterface;
}

void NetworkState::leaveWiFi() {
  // The radio's mode and the visible networks stay; only the joined network is forgotten.
  if (WiFiInterfaceState* wifi = wifiInterface(kWiFiInterface)) {
    wifi->serviceActive = false;
    wifi->ssid.reset();
    wifi->bssid.reset();
    wifi->security = 0;
  }
  // Only primaries carried by en0 are cleared; one on en1 stays.
  if (primaryIPv4 == kWiFiInterface) primaryIPv4.reset();
  if (primaryIPv6 == kWiFiInterface) primaryIPv6.reset();
}

void NetworkState::useEthernetOnly() {
  // leaveWiFi() clears the joined network and any en0 primaries first; the primaries are then set
  // to en1 either way.
  leaveWiFi();
  if (WiFiInterfaceState* wifi = wifiInterface(kWiFiInterface)) wifi->interfaceMode = 0;
  primaryIPv4 = kEthernetInterface;
  primaryIPv6 = kEthernetInterface;
}

}  // namespace platform::netconfig
