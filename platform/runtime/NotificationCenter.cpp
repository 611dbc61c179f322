/*
 * Delivers notifications within the process. Observers sit in a mutex-guarded Entries list that
 * the center shares, through weak pointers, with each Registration and each queued delivery.
 * post() copies the matching entries under the lock and calls them without it, so blocks may add
 * or cancel observers. Before each call it checks that the id is still listed, so a cancelled
 * registration skips deliveries that have not begun. Ids start at 1 and only grow, so 0 marks an
 * empty Registration.
 */
#include "platform/runtime/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace platform {

struct NotificationCenter::Registration::Entries {
  struct Entry {
    std::uint64_t id;
    std::string name;
    // Shared with deliveries in progress, which check it is still registered.
    std::shared_ptr<const Block> block;
    std::shared_ptr<DispatchQueue> queue;
  };

  std::mutex mutex;
  std::vector<Entry> entries;
  std::uint64_t nextId = 1;

  bool contains(std::uint64_t id) {
    std::lock_guard lock(mutex);
    return std::any_of(entries.begin(), entries.end(),
                       [id](const Entry& entry) { return entry.id == id; });
  }
};

NotificationCenter::Registration::Registration(Registration&& other) noexcept
    : entries_(std::move(other.entries_)), id_(std::exchange(other.id_, 0)) {}

NotificationCenter::Registration& NotificationCenter::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    cancel();
    entries_ = std::move(other.entries_);
    // The source is left with id 0, so its destructor and cancel() do nothing.
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void NotificationCenter::Registration::cancel() {
  const std::uint64_t id = std::exchange(id_, 0);
  const auto entries = entries_.lock();
  if (id == 0 || !entries) return;
  // Declared before the lock_guard, so the moved-out block is destroyed after the mutex is
  // released. A block that holds a Registration for this center would otherwise relock the mutex
  // from its destructor.
  std::shared_ptr<const Block> released;
  std::lock_guard lock(entries->mutex);
  const auto found = std::find_if(entries->entries.begin(), entries->entries.end(),
                                  [id](const Entries::Entry& entry) { return entry.id == id; });
  if (found == entries->entries.end()) return;
  released = std::move(found->block);
  entries->entries.erase(found);
}

NotificationCenter::NotificationCenter() : entries_(std::make_shared<Registration::Entries>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter& NotificationCenter::workspaceCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Registration NotificationCenter::addObserver(
    std::string name, Block block, std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(entries_->mutex);
  const std::uint64_t id = entries_->nextId++;
  entries_->entries.push_back(
      {id, std::move(name), std::make_shared<const Block>(std::move(block)), std::move(queue)});
  return Registration(entries_, id);
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<Registration::Entries::Entry> matching;
  {
    std::lock_guard lock(entries_->mutex);
    for (const auto& entry : entries_->entries) {
      // An observer registered with an empty name matches every notification.
      if (entry.name.empty() || entry.name == notification.name) matching.push_back(entry);
    }
  }
  for (const auto& entry : matching) {
    if (!entry.queue) {
      // An observer removed by an earlier block of this post is not called.
      if (entries_->contains(entry.id)) (*entry.block)(notification);
      continue;
    }
    entry.queue->async(
        [weak = std::weak_ptr(entries_), id = entry.id, block = entry.block, notification] {
          const auto entries = weak.lock();
          if (entries && entries->contains(id)) (*block)(notification);
        });
  }
}

void NotificationCenter::post(std::string name, PropertyValue::Dictionary userInfo) {
  post(Notification{std::move(name), std::move(userInfo)});
}

}  // namespace platform
