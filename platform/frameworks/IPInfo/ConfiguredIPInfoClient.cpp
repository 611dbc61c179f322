/*
 * Answers IP information requests from a property list file instead of a network service. Each
 * request rereads the file on a private queue and completes there. RealAddress must hold an entry
 * with a non-empty Address, and VpnAddress is optional. When isConnected returns true and a VPN
 * entry exists, that entry is reported as the caller's own address.
 */
#include "platform/frameworks/IPInfo/ConfiguredIPInfoClient.h"

#include <optional>
#include <utility>

#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"

namespace platform::ipinfo {
namespace {

std::optional<std::string> stringAt(const PropertyValue::Dictionary& dictionary,
                                    std::string_view key) {
  const auto found = dictionary.find(key);
  // A value that is not a string counts as absent.
  if (found == dictionary.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

std::optional<double> numberAt(const PropertyValue::Dictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  if (found == dictionary.end()) return std::nullopt;
  // A value that asReal does not accept also gives nothing.
  return found->second.asReal();
}

std::optional<IPAddressInfo> infoAt(const PropertyValue::Dictionary& file, std::string_view key) {
  const auto found = file.find(key);
  if (found == file.end() || !found->second.asDictionary()) return std::nullopt;
  const PropertyValue::Dictionary& entry = *found->second.asDictionary();
  std::optional<std::string> address = stringAt(entry, "Address");
  // An entry without a non-empty Address is dropped whole. For VpnAddress that means no VPN entry;
  // for RealAddress it means an error is returned.
  if (!address || address->empty()) return std::nullopt;
  return IPAddressInfo{.address = std::move(*address),
                       .cityName = stringAt(entry, "CityName"),
                       .countryId = stringAt(entry, "CountryId"),
                       .countryName = stringAt(entry, "CountryName"),
                       .latitude = numberAt(entry, "Latitude"),
                       .longitude = numberAt(entry, "Longitude")};
}

}  // namespace

struct ConfiguredIPInfoClient::Addresses {
  IPAddressInfo real;
  std::optional<IPAddressInfo> vpn;
};

std::string ConfiguredIPInfoClient::defaultPath() {
  return paths::resolve("/Library/Application Support/VyrTulnet/config/addresses.plist");
}

ConfiguredIPInfoClient::ConfiguredIPInfoClient(std::string path, std::function<bool()> isConnected)
    : path_(std::move(path)),
      isConnected_(std::move(isConnected)),
      queue_(DispatchQueue::create("ConfiguredIPInfoClient")) {}

Result<ConfiguredIPInfoClient::Addresses> ConfiguredIPInfoClient::read() const {
  const auto file = PropertyList::readFile(path_);
  // An unreadable file and a root that is not a dictionary both end in the same not-configured
  // error.
  const PropertyValue::Dictionary* dictionary = file ? file->asDictionary() : nullptr;
  std::optional<IPAddressInfo> real =
      dictionary ? infoAt(*dictionary, "RealAddress") : std::nullopt;
  if (!real) {
    return Error{.domain = kErrorDomain,
                 .code = kNotConfiguredCode,
                 .description = "No address is configured in " + path_};
  }
  // dictionary is non-null here, because real can only be set from a non-null dictionary.
  return Addresses{std::move(*real), infoAt(*dictionary, "VpnAddress")};
}

void ConfiguredIPInfoClient::retrieveMyIPInfo(InfoCompletion completion) {
  // The task captures this, so the client must outlive any request it has queued.
  queue_->async([this, completion = std::move(completion)] {
    auto addresses = read();
    if (!addresses) return completion(addresses.error());
    // An empty isConnected function counts as not connected, and being connected without a VPN
    // entry still reports the real address.
    const bool viaVpn = isConnected_ && isConnected_() && addresses.value().vpn;
    completion(viaVpn ? *addresses.value().vpn : addresses.value().real);
  });
}

void ConfiguredIPInfoClient::retrieveIPInfo(const std::vector<std::string>& forMyIpAnd,
                                            InfosCompletion completion) {
  // The list is copied into the task, so the caller's vector need not outlive the call.
  queue_->async([this, asked = forMyIpAnd, completion = std::move(completion)] {
    auto addresses = read();
    if (!addresses) return completion(addresses.error());
    const Addresses& known = addresses.value();
    const bool viaVpn = isConnected_ && isConnected_() && known.vpn;
    MyIpAndInfos answer{viaVpn ? *known.vpn : known.real, {}};
    // Answers keep the order of the request. The configured addresses get their full entries; any
    // other address gets an entry holding only that address, with its other fields left at their
    // defaults.
    for (const std::string& address : asked) {
      if (address == known.real.address) {
        answer.infos.push_back(known.real);
      } else if (known.vpn && address == known.vpn->address) {
        answer.infos.push_back(*known.vpn);
      } else {
        answer.infos.push_back(IPAddressInfo{address});
      }
    }
    completion(std::move(answer));
  });
}

}  // namespace platform::ipinfo
