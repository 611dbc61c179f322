/*
 * Converts a location to and from the property dictionary the main application receives.
 * dictionary() writes the key, host name, type and whichever detail texts are set, and create()
 * reads the same entries back, rejecting the whole dictionary when a required entry is missing or
 * a known entry has the wrong type.
 */
#include "platform/frameworks/HLControllerClient/HLCLocation.h"

#include <utility>

namespace platform::frameworks::hlc {

namespace {

constexpr const char* kKey = "key";
constexpr const char* kFqdn = "fqdn";
constexpr const char* kType = "type";
constexpr const char* kCountryName = "countryName";
constexpr const char* kCityName = "cityName";
constexpr const char* kEgressIpCountryName = "egressIpCountryName";

// False when `name` is present with another type than text; `target` takes the text.
bool readOptionalText(const platform::PropertyValue::Dictionary& dictionary, const char* name,
                      std::optional<std::string>& target) {
  // An absent entry is not an error and leaves `target` as it was; only a present entry that is
  // not text fails.
  const auto entry = dictionary.find(name);
  if (entry == dictionary.end()) return true;
  const std::string* text = entry->second.asString();
  if (text == nullptr) return false;
  target = *text;
  return true;
}

}  // namespace

platform::PropertyValue::Dictionary HLCLocation::dictionary() const {
  // Key, host name and type are always written, the type even when it is the default 0.
  platform::PropertyValue::Dictionary result{{kKey, key}, {kFqdn, fqdn}, {kType, type}};
  if (details) {
    if (details->countryName) result.emplace(kCountryName, *details->countryName);
    if (details->cityName) result.emplace(kCityName, *details->cityName);
    if (details->egressIpCountryName) {
      result.emplace(kEgressIpCountryName, *details->egressIpCountryName);
    }
  }
  return result;
}

std::shared_ptr<HLCLocation> HLCLocation::create(
    const platform::PropertyValue::Dictionary& dictionary) {
  std::optional<std::string> key;
  std::optional<std::string> fqdn;
  // A missing key fails through `!key`, a non-text key through the helper; the host name is
  // checked the same way.
  if (!readOptionalText(dictionary, kKey, key) || !key) return nullptr;
  if (!readOptionalText(dictionary, kFqdn, fqdn) || !fqdn) return nullptr;
  auto location = create(std::move(*fqdn), std::move(*key));
  if (const auto entry = dictionary.find(kType); entry != dictionary.end()) {
    const auto type = entry->second.asInteger();
    // The integer must fit std::int32_t, so a stored 4294967296 makes the whole location null
    // rather than being truncated; an absent type keeps 0.
    if (!type || *type < INT32_MIN || *type > INT32_MAX) return nullptr;
    location->type = static_cast<std::int32_t>(*type);
  }
  HLCLocationDetails details;
  if (!readOptionalText(dictionary, kCountryName, details.countryName) ||
      !readOptionalText(dictionary, kCityName, details.cityName) ||
      !readOptionalText(dictionary, kEgressIpCountryName, details.egressIpCountryName)) {
    return nullptr;
  }
  // Details stay absent unless at least one text was read, so a dictionary with only key and host
  // name compares equal to a location made from those two.
  if (details != HLCLocationDetails{}) location->details = std::move(details);
  return location;
}

std::shared_ptr<HLCLocation> HLCLocation::create(std::string fqdn, std::string key) {
  auto location = std::make_shared<HLCLocation>();
  location->fqdn = std::move(fqdn);
  location->key = std::move(key);
  return location;
}

}  // namespace platform::frameworks::hlc
