#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/netconfig/FolderWatcher.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::netconfig {

// The dynamic store as this process sees it: the keys and values derived from the
// network preferences in force (Preferences::inForce()), with news of changed keys
// whichever process applied the change.
//
// Every configured service has the key "Setup:/Network/Service/<id>" holding its plain
// properties ("UserDefinedName" among others), and one key below it per entity, that is
// per dictionary of the service ("Setup:/Network/Service/<id>/<entity>"). The machine's
// attachment to networks adds the "State:/" keys of NetworkState. Patterns are regular
// expressions that must match a whole key.
class DynamicStore {
 public:
  static constexpr const char* kServiceKeyPrefix = "Setup:/Network/Service/";

  using Callback = std::function<void(const std::vector<std::string>& changedKeys)>;

  // `name` tells stores apart in diagnostics.
  static std::unique_ptr<DynamicStore> create(std::string name, Callback callback);
  // Stops the callbacks first (as setDispatchQueue(nullptr)).
  ~DynamicStore();
  DynamicStore(const DynamicStore&) = delete;
  DynamicStore& operator=(const DynamicStore&) = delete;

  const std::string& name() const { return name_; }

  // The keys and patterns whose changes reach the callback; false (and nothing
  // changed) when a pattern is not a valid regular expression.
  bool setNotificationKeys(std::vector<std::string> keys, const std::vector<std::string>& patterns);
  // Calls the callback on `queue` with the keys, among those asked for, that appeared,
  // changed or left since the last call (since this call, at first). A null queue stops
  // the callbacks: once it returns none runs, unless it was called from the callback.
  OptionalError setDispatchQueue(std::shared_ptr<DispatchQueue> queue);

  // The keys that match `pattern`, in the store's order (sorted); none for an invalid
  // pattern.
  std::vector<std::string> copyKeyList(const std::string& pattern) const;
  // The value of `key`; nothing when the store has no such key.
  std::optional<PropertyValue::Dictionary> value(const std::string& key) const;

 private:
  using Contents = std::map<std::string, PropertyValue::Dictionary>;

  // What a queued delivery needs; outlives this object for blocks still queued.
  struct Delivery {
    // A read is queued and has not started: news of a change need no other, as that
    // read will see it. The watcher's thread tests it without waiting for a read.
    std::atomic<bool> readPending = false;
    std::recursive_mutex mutex;
    bool active = true;
    Contents lastSeen;
    std::vector<std::string> keys;
    std::vector<std::regex> patterns;
    Callback callback;
  };

  DynamicStore(std::string name, Callback callback);
  static Contents contents();
  // On the delivery queue: reads the contents and tells the callback what changed.
  static void deliverChanges(Delivery& delivery);
  void stopDelivery();

  const std::string name_;
  const Callback callback_;
  std::vector<std::string> keys_;
  std::vector<std::regex> patterns_;
  std::shared_ptr<Delivery> delivery_;
  std::unique_ptr<FolderWatcher> watcher_;
};

}  // namespace platform::netconfig
