#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/frameworks/Pemmit/PemmitRecords.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::pemmit {

// Keeps the agent's telemetry events on disk and sends them to the collector. Every
// call may come from any thread and returns at once.
class PemmitTracker {
 public:
  using CustomParams = std::map<std::string, std::string>;

  virtual ~PemmitTracker() = default;

  virtual PemmitProduct product() const = 0;
  virtual PemmitIdentity identity() const = 0;
  virtual void setIdentity(PemmitIdentity identity) = 0;
  virtual PemmitGeo geo() const = 0;
  virtual void setGeo(PemmitGeo geo) = 0;
  virtual void setVpn(PemmitVpn vpn) = 0;
  virtual void setHerrik(std::optional<PemmitHerrikRecord> herrik) = 0;

  virtual void trackEvent(const std::string& eventId,
                          const std::optional<PropertyValue::Data>& blob,
                          const CustomParams& customParams) = 0;
  virtual void trackActivity(const std::string& eventId, const PemmitActivity& activity) = 0;
  // Sends what is kept; `completion` gets whether everything was delivered.
  virtual void flush(std::function<void(bool delivered)> completion) = 0;
  // While off, nothing is sent by any path: events are kept, a flush sends nothing and an
  // address change does not send what is kept. On from the start.
  virtual void setSendingEnabled(bool enabled) = 0;

  virtual PemmitCacheSettings activityCache() const = 0;
  virtual void setActivityCache(PemmitCacheSettings settings) = 0;
  virtual PemmitCacheSettings standardCache() const = 0;
  virtual void setStandardCache(PemmitCacheSettings settings) = 0;
};

}  // namespace platform::pemmit
