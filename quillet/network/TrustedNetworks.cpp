#include "quillet/network/TrustedNetworks.h"

#include <optional>
#include <utility>

namespace quillet::network {
namespace {

constexpr char kTrustedNetworksKey[] = "trustedNetworks";
constexpr char kLegacyKey[] = "toasterExcludedUnsecuredSSIDs";

// The strings of an array value; nothing when the value is no array or holds anything
// but strings.
std::optional<std::vector<std::string>> stringsOf(
    const std::optional<platform::PropertyValue>& value) {
  if (!value) return std::nullopt;
  const platform::PropertyValue::Array* array = value->asArray();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const platform::PropertyValue& element : *array) {
    const std::string* string = element.asString();
    if (string == nullptr) return std::nullopt;
    strings.push_back(*string);
  }
  return strings;
}

}  // namespace

TrustedNetworks::TrustedNetworks(std::shared_ptr<platform::UserDefaults> defaults,
                                 std::shared_ptr<platform::Logger> logger)
    : defaults_(std::move(defaults)),
      logger_(std::move(logger)),
      ssids_(loadMigrating(*defaults_),
             [defaults = defaults_](const std::set<std::string>& newValue,
                                    const std::set<std::string>&) {
               platform::PropertyValue::Array stored(newValue.begin(), newValue.end());
               defaults->setObject(std::move(stored), kTrustedNetworksKey);
             }) {
  current_ = ssids_.value();
}

std::set<std::string> TrustedNetworks::loadMigrating(platform::UserDefaults& defaults) {
  const std::optional<std::vector<std::string>> legacy =
      stringsOf(defaults.objectForKey(kLegacyKey));
  if (legacy && !legacy->empty()) {
    defaults.setObject(platform::PropertyValue::Array(legacy->begin(), legacy->end()),
                       kTrustedNetworksKey);
    defaults.removeObjectForKey(kLegacyKey);
  }
  const std::optional<std::vector<std::string>> stored =
      stringsOf(defaults.objectForKey(kTrustedNetworksKey));
  if (!stored) return {};
  return {stored->begin(), stored->end()};
}

std::set<std::string> TrustedNetworks::get() const {
  std::lock_guard lock(lock_);
  return current_;
}

void TrustedNetworks::assignLocked(std::set<std::string> value) {
  current_ = value;
  publications_.add([this, value = std::move(value)] { ssids_.setValue(value); });
}

void TrustedNetworks::add(const std::set<std::string>& ssids) {
  {
    std::lock_guard lock(lock_);
    std::set<std::string> united = current_;
    united.insert(ssids.begin(), ssids.end());
    assignLocked(std::move(united));
  }
  publications_.run();
}

void TrustedNetworks::set(const std::set<std::string>& ssids) {
  {
    std::lock_guard lock(lock_);
    assignLocked(ssids);
  }
  publications_.run();
}

}  // namespace quillet::network
