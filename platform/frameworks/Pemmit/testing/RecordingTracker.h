/*
 * Test double for PemmitTracker that stores each setter's value and appends every trackEvent,
 * trackActivity and flush call to in-memory lists behind one mutex. Each event takes a snapshot of
 * the herrik record and VPN name set at the time of the call, so a test can check which
 * configuration an event was tracked under. The sending flag is only stored: events are recorded
 * and flushes counted whatever its value. Tests read copies through events(), activities(),
 * flushes() and sendingEnabled().
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/Pemmit/PemmitTracker.h"

namespace platform::pemmit::testing {

// A tracker that keeps every event, activity and flush it is given.
class RecordingTracker final : public PemmitTracker {
 public:
  // One trackEvent call, with the herrik record and VPN name that were current when it was made.
  struct Event {
    std::string eventId;
    std::optional<PropertyValue::Data> blob;
    CustomParams params;
    std::optional<PemmitHerrikRecord> herrik;
    std::optional<std::string> vpnName;
  };
  struct Activity {
    std::string eventId;
    PemmitActivity activity;
  };

  explicit RecordingTracker(PemmitProduct product = {}) : product_(std::move(product)) {}

  // No lock is needed here, because product_ is const and set once in the constructor.
  PemmitProduct product() const override { return product_; }
  PemmitIdentity identity() const override {
    std::lock_guard lock(mutex_);
    return identity_;
  }
  void setIdentity(PemmitIdentity identity) override {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
  }
  PemmitGeo geo() const override {
    std::lock_guard lock(mutex_);
    return geo_;
  }
  void setGeo(PemmitGeo geo) override {
    std::lock_guard lock(mutex_);
    geo_ = std::move(geo);
  }
  void setVpn(PemmitVpn vpn) override {
    std::lock_guard lock(mutex_);
    vpn_ = std::move(vpn);
  }
  void setHerrik(std::optional<PemmitHerrikRecord> herrik) override {
    std::lock_guard lock(mutex_);
    herrik_ = std::move(herrik);
  }
  void trackEvent(const std::string& eventId, const std::optional<PropertyValue::Data>& blob,
                  const CustomParams& customParams) override {
    std::lock_guard lock(mutex_);
    events_.push_back({eventId, blob, customParams, herrik_, vpn_.vpnName});
  }
  void trackActivity(const std::string& eventId, const PemmitActivity& activity) override {
    std::lock_guard lock(mutex_);
    activities_.push_back({eventId, activity});
  }
  void flush(std::function<void(bool)> completion) override {
    {
      std::lock_guard lock(mutex_);
      ++flushes_;
    }
    // The completion runs after the lock is released, on the calling thread and always with true,
    // so a completion that calls back into the tracker does not block on the mutex.
    if (completion) completion(true);
  }
  void setSendingEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    sendingEnabled_ = enabled;
  }
  PemmitCacheSettings activityCache() const override {
    std::lock_guard lock(mutex_);
    return activityCache_;
  }
  void setActivityCache(PemmitCacheSettings settings) override {
    std::lock_guard lock(mutex_);
    activityCache_ = settings;
  }
  PemmitCacheSettings standardCache() const override {
    std::lock_guard lock(mutex_);
    return standardCache_;
  }
  void setStandardCache(PemmitCacheSettings settings) override {
    std::lock_guard lock(mutex_);
    standardCache_ = settings;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Activity> activities() const {
    std::lock_guard lock(mutex_);
    return activities_;
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }
  bool sendingEnabled() const {
    std::lock_guard lock(mutex_);
    return sendingEnabled_;
  }

 private:
  const PemmitProduct product_;
  mutable std::mutex mutex_;
  PemmitIdentity identity_;
  PemmitGeo geo_;
  PemmitVpn vpn_;
  std::optional<PemmitHerrikRecord> herrik_;
  std::vector<Event> events_;
  std::vector<Activity> activities_;
  int flushes_ = 0;
  bool sendingEnabled_ = true;
  // Both caches start with the same settings, which are returned until a setter replaces them.
  PemmitCacheSettings activityCache_{45, 0, 0x80000};
  PemmitCacheSettings standardCache_{45, 0, 0x80000};
};

}  // namespace platform::pemmit::testing
