#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "pemmit-send/Deployment.h"
#include "pemmit-send/EventCache.h"
#include "platform/frameworks/Pemmit/PemmitTracker.h"
#include "platform/runtime/DispatchQueue.h"

namespace pemmit {

// The agent's telemetry tracker, kept over this library's event caches: standard events
// in the cache file, activities in a second file beside it ("<cache>.activity"), both
// sent in pemmit-send's envelope. Disk and network work runs in call order on a queue of its own.
class CachedTracker final : public platform::pemmit::PemmitTracker,
                            public std::enable_shared_from_this<CachedTracker> {
 public:
  using PemmitActivity = platform::pemmit::PemmitActivity;
  using PemmitCacheSettings = platform::pemmit::PemmitCacheSettings;
  using PemmitGeo = platform::pemmit::PemmitGeo;
  using PemmitHerrikRecord = platform::pemmit::PemmitHerrikRecord;
  using PemmitIdentity = platform::pemmit::PemmitIdentity;
  using PemmitInstallation = platform::pemmit::PemmitInstallation;
  using PemmitProduct = platform::pemmit::PemmitProduct;
  using PemmitVpn = platform::pemmit::PemmitVpn;
  using PropertyValue = platform::PropertyValue;

  // Environment 1 sends to the test collector, anything else to production.
  static std::shared_ptr<CachedTracker> create(int environment, const std::string& cachePath,
                                               PemmitInstallation installation,
                                               PemmitProduct product,
                                               Deployment deployment = Deployment::installed());

  PemmitProduct product() const override;
  PemmitIdentity identity() const override;
  void setIdentity(PemmitIdentity identity) override;
  PemmitGeo geo() const override;
  void setGeo(PemmitGeo geo) override;
  void setVpn(PemmitVpn vpn) override;
  void setHerrik(std::optional<PemmitHerrikRecord> herrik) override;

  void trackEvent(const std::string& eventId, const std::optional<PropertyValue::Data>& blob,
                  const CustomParams& customParams) override;
  void trackActivity(const std::string& eventId, const PemmitActivity& activity) override;
  void flush(std::function<void(bool delivered)> completion) override;

  PemmitCacheSettings activityCache() const override;
  void setActivityCache(PemmitCacheSettings settings) override;
  PemmitCacheSettings standardCache() const override;
  void setStandardCache(PemmitCacheSettings settings) override;

  // Runs once everything queued so far is done; for orderly shutdown and tests.
  void waitUntilIdle() const;

 private:
  CachedTracker(int environment, const std::string& cachePath, PemmitInstallation installation,
                PemmitProduct product, Deployment deployment);

  using Params = std::vector<std::pair<std::string, std::optional<std::string>>>;
  void enqueue(EventCache& cache, const std::string& eventId,
               const std::optional<PropertyValue::Data>& blob, const Params& params);

  const PemmitInstallation installation_;
  const PemmitProduct product_;
  const std::string hwid_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  // Touched on queue_ only.
  EventCache standard_;
  EventCache activity_;

  mutable std::mutex mutex_;
  PemmitIdentity identity_;
  PemmitGeo geo_;
  PemmitVpn vpn_;
  std::optional<PemmitHerrikRecord> herrik_;
  PemmitCacheSettings standardCache_;
  PemmitCacheSettings activityCache_;
};

}  // namespace pemmit
