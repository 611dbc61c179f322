#include "platform/netconfig/DynamicStore.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/netconfig/NetworkState.h"
#include "platform/netconfig/Preferences.h"

namespace platform::netconfig {
namespace {

constexpr const char* kServicesKey = "NetworkServices";

std::optional<std::regex> compile(const std::string& pattern) {
  try {
    return std::regex(pattern, std::regex::extended);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

bool wanted(const std::string& key, const std::vector<std::string>& keys,
            const std::vector<std::regex>& patterns) {
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::regex& pattern) { return std::regex_match(key, pattern); });
}

}  // namespace

std::unique_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback) {
  if (!callback) return nullptr;
  return std::unique_ptr<DynamicStore>(new DynamicStore(std::move(name), std::move(callback)));
}

DynamicStore::DynamicStore(std::string name, Callback callback)
    : name_(std::move(name)), callback_(std::move(callback)) {}

DynamicStore::~DynamicStore() { stopDelivery(); }

DynamicStore::Contents DynamicStore::contents() {
  Contents result;
  if (const auto state = NetworkState::load()) result = state->dynamicStoreEntries();
  const PropertyValue::Dictionary inForce = Preferences::inForce();
  const auto services = inForce.find(kServicesKey);
  if (services == inForce.end() || !services->second.asDictionary()) return result;
  for (const auto& [id, service] : *services->second.asDictionary()) {
    const PropertyValue::Dictionary* entities = service.asDictionary();
    if (id.empty() || id.find('/') != std::string::npos || !entities) continue;
    const std::string serviceKey = kServiceKeyPrefix + id;
    PropertyValue::Dictionary properties;
    for (const auto& [entry, value] : *entities) {
      if (const auto* entity = value.asDictionary()) {
        result.emplace(serviceKey + "/" + entry, *entity);
      } else {
        properties.emplace(entry, value);
      }
    }
    result.emplace(serviceKey, std::move(properties));
  }
  return result;
}

bool DynamicStore::setNotificationKeys(std::vector<std::string> keys,
                                       const std::vector<std::string>& patterns) {
  std::vector<std::regex> compiled;
  for (const auto& pattern : patterns) {
    auto regex = compile(pattern);
    if (!regex) return false;
    compiled.push_back(std::move(*regex));
  }
  keys_ = std::move(keys);
  patterns_ = std::move(compiled);
  if (delivery_) {
    std::lock_guard lock(delivery_->mutex);
    delivery_->keys = keys_;
    delivery_->patterns = patterns_;
  }
  return true;
}

void DynamicStore::deliverChanges(Delivery& delivery) {
  // Cleared before reading, so that news arriving during the read queue one more.
  delivery.readPending = false;
  std::lock_guard lock(delivery.mutex);
  if (!delivery.active) return;
  Contents current = contents();
  std::vector<std::string> changed;
  for (const auto& [key, value] : current) {
    const auto before = delivery.lastSeen.find(key);
    if (before == delivery.lastSeen.end() || !(before->second == value)) {
      changed.push_back(key);
    }
  }
  for (const auto& [key, value] : delivery.lastSeen) {
    if (!current.contains(key)) changed.push_back(key);
  }
  delivery.lastSeen = std::move(current);
  std::erase_if(changed, [&](const std::string& key) {
    return !wanted(key, delivery.keys, delivery.patterns);
  });
  if (changed.empty()) return;
  // A copy: the callback may stop this store, which lets go of the delivery's own.
  const Callback callback = delivery.callback;
  callback(changed);
}

void DynamicStore::stopDelivery() {
  if (delivery_) {
    // Waits for a callback running on another thread; from the callback itself the
    // lock is ours already.
    std::lock_guard lock(delivery_->mutex);
    delivery_->active = false;
    // A read still queued keeps the delivery; without the callback it keeps nothing of
    // the owner. What the callback holds (often the very queue the read waits on) would
    // otherwise stay alive for good on a queue that is never run again.
    delivery_->callback = nullptr;
  }
  delivery_.reset();
  watcher_.reset();
}

OptionalError DynamicStore::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
  stopDelivery();
  if (!queue) return std::nullopt;

  auto delivery = std::make_shared<Delivery>();
  delivery->lastSeen = contents();
  delivery->keys = keys_;
  delivery->patterns = patterns_;
  delivery->callback = callback_;
  const std::filesystem::path inForce = Preferences::inForcePath();
  const std::filesystem::path state = NetworkState::path();
  // Split once: the handler runs for every change in the folders, and a watcher that
  // falls behind a burst makes the store read again and again.
  const std::array<std::pair<std::string, std::string>, 2> files{
      {{inForce.parent_path().string(), inForce.filename().string()},
       {state.parent_path().string(), state.filename().string()}}};

  auto handler = [=](const std::string& folder, const std::string& name) {
    const auto concerns = [&](const auto& file) {
      return name.empty() || (file.first == folder && file.second == name);
    };
    if (std::none_of(files.begin(), files.end(), concerns)) return;
    // Any member of the group may rewrite the state as often as it likes: a burst of
    // changes costs a read or two, not one each.
    if (delivery->readPending.exchange(true)) return;
    queue->async([delivery] { deliverChanges(*delivery); });
  };
  auto watcher = FolderWatcher::create(
      {inForce.parent_path().string(), state.parent_path().string()}, std::move(handler));
  if (!watcher) return watcher.error();
  watcher_ = watcher.take();
  delivery_ = std::move(delivery);
  return std::nullopt;
}

std::vector<std::string> DynamicStore::copyKeyList(const std::string& pattern) const {
  std::vector<std::string> keys;
  const auto regex = compile(pattern);
  if (!regex) return keys;
  for (const auto& [key, value] : contents()) {
    if (std::regex_match(key, *regex)) keys.push_back(key);
  }
  return keys;
}

std::optional<PropertyValue::Dictionary> DynamicStore::value(const std::string& key) const {
  Contents all = contents();
  const auto found = all.find(key);
  if (found == all.end()) return std::nullopt;
  return std::move(found->second);
}

}  // namespace platform::netconfig
