/*
 * Implements Manager with state that a test sets directly. setProperties and setNextDownload
 * replace what properties() and nextDownload() return, downloadPropertiesIfNeeded only counts
 * calls, and apply() replaces the properties and posts the same notification a real update posts.
 * One mutex guards all three fields.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/frameworks/Herrik2/Manager.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform::herrik2::testing {

// A manager whose configuration and next download the test sets; apply() stands for a
// download that brought an update.
class ScriptedManager final : public Manager {
 public:
  explicit ScriptedManager(NotificationCenter& center) : center_(center) {}

  std::shared_ptr<const Properties> properties() const override {
    std::lock_guard lock(mutex_);
    return properties_;
  }
  std::optional<Clock::WallTime> nextDownload() const override {
    std::lock_guard lock(mutex_);
    return nextDownload_;
  }
  void downloadPropertiesIfNeeded() override {
    std::lock_guard lock(mutex_);
    ++downloadRequests_;
  }

  void setProperties(std::optional<Properties> properties) {
    std::lock_guard lock(mutex_);
    // An empty optional clears the properties, so properties() returns null until new ones are
    // set.
    properties_ = properties ? std::make_shared<const Properties>(std::move(*properties)) : nullptr;
  }
  void setNextDownload(std::optional<Clock::WallTime> date) {
    std::lock_guard lock(mutex_);
    nextDownload_ = date;
  }
  void apply(Properties properties) {
    setProperties(std::move(properties));
    // The post happens after setProperties has released the lock, so an observer can call
    // properties() without blocking.
    center_.post(Notification{kPropertiesUpdatedNotification,
                              {{kObjectKey, PropertyValue(kManagerObject)}}});
  }
  int downloadRequests() const {
    std::lock_guard lock(mutex_);
    return downloadRequests_;
  }

 private:
  NotificationCenter& center_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Properties> properties_;
  std::optional<Clock::WallTime> nextDownload_;
  int downloadRequests_ = 0;
};

}  // namespace platform::herrik2::testing
