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

platform::PropertyValue arrayOf(const std::set<std::string>& ssids) {
  return platform::PropertyValue::Array(ssids.begin(), ssids.end());
}

// The set the settings hold; empty when they hold none.
std::set<std::string> storedSet(const platform::UserDefaults& defaults) {
  const std::optional<std::vector<std::string>> stored =
      stringsOf(defaults.objectForKey(kTrustedNetworksKey));
  if (!stored) return {};
  return {stored->begin(), stored->end()};
}

}  // namespace

TrustedNetworks::TrustedNetworks(std::shared_ptr<platform::UserDefaults> defaults,
                                 std::shared_ptr<platform::Logger> logger)
    : defaults_(std::move(defaults)),
      logger_(std::move(logger)),
      ssids_(loadMigrating(*defaults_, *logger_)) {}

std::set<std::string> TrustedNetworks::store(platform::UserDefaults& defaults,
                                             platform::Logger& logger,
                                             const std::set<std::string>& ssids) {
  // Each name is asked about on its own, so a refused one costs one write in all rather
  // than one per name: the whole suite is rewritten on every write.
  std::set<std::string> storable;
  for (const std::string& ssid : ssids) {
    if (!platform::UserDefaults::isStorable(platform::PropertyValue(ssid))) {
      logger.error("Trusted network \"" + ssid + "\" cannot be stored, leaving it out");
      continue;
    }
    storable.insert(storable.end(), ssid);
  }
  if (const auto error = defaults.setObject(arrayOf(storable), kTrustedNetworksKey)) {
    logger.error("Trusted networks cannot be stored: " + error->description);
    return storedSet(defaults);
  }
  return storable;
}

std::set<std::string> TrustedNetworks::loadMigrating(platform::UserDefaults& defaults,
                                                     platform::Logger& logger) {
  const std::optional<std::vector<std::string>> legacy =
      stringsOf(defaults.objectForKey(kLegacyKey));
  if (legacy && !legacy->empty()) {
    store(defaults, logger, {legacy->begin(), legacy->end()});
    defaults.removeObjectForKey(kLegacyKey);
  }
  return storedSet(defaults);
}

std::set<std::string> TrustedNetworks::get() const {
  {
    std::lock_guard lock(lock_);
    if (changesUnderWay_ > 0) return current_;
  }
  // Changes that waited in the settings may have been refused there since.
  return storedSet(*defaults_);
}

void TrustedNetworks::changeLocked(std::set<std::string> expected, Change change) {
  current_ = std::move(expected);
  ++changesUnderWay_;
  publications_.add([this, change = std::move(change)] {
    std::set<std::string> stored = store(*defaults_, *logger_, change());
    {
      std::lock_guard lock(lock_);
      --changesUnderWay_;
    }
    ssids_.setValue(std::move(stored));
  });
}

void TrustedNetworks::add(const std::set<std::string>& ssids) {
  const std::set<std::string> stored = storedSet(*defaults_);
  {
    std::lock_guard lock(lock_);
    std::set<std::string> united = changesUnderWay_ > 0 ? current_ : stored;
    united.insert(ssids.begin(), ssids.end());
    changeLocked(std::move(united), [this, ssids] {
      // From what the settings hold, not from what they were asked to hold: changes that
      // waited there are written first, and those that no longer fit are not sent again.
      defaults_->synchronize();
      std::set<std::string> value = storedSet(*defaults_);
      value.insert(ssids.begin(), ssids.end());
      return value;
    });
  }
  publications_.run();
}

void TrustedNetworks::set(const std::set<std::string>& ssids) {
  {
    std::lock_guard lock(lock_);
    changeLocked(ssids, [ssids] { return ssids; });
  }
  publications_.run();
}

}  // namespace quillet::network
