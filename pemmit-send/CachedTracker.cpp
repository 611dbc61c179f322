/*
 * Turns tracked events into the inputs of two event caches: a standard one at the cache path and
 * an activity one at that path plus ".activity". Setters store identity, geography, VPN, herrik
 * and cache settings under mutex_. Cache work is posted to the tracker's dispatch queue, where
 * each task holds a shared_ptr to the tracker so that it outlives its queued tasks. Each queued
 * enqueue takes a snapshot of the settings under the lock, adds common parameters, and passes raw
 * C pointers into strings that live until the cache call returns. flush reports delivery only when
 * both caches succeed.
 */
#include "pemmit-send/CachedTracker.h"

#include <chrono>
#include <utility>
#include <vector>

#include "pemmit-send/EventName.h"
#include "pemmit-send/SystemInfo.h"

namespace pemmit {

using platform::Clock;
using platform::DispatchQueue;
using platform::PropertyValue;
using platform::pemmit::PemmitCacheSettings;
using platform::pemmit::PemmitGeo;
using platform::pemmit::PemmitIdentity;
using platform::pemmit::PemmitProduct;
using platform::pemmit::PemmitVpn;

namespace {

// Defaults reported by the cache settings getters until a setter replaces them: 45 days and
// 0x80000 (524288) bytes.
constexpr std::int32_t kDefaultMaxDays = 45;
constexpr std::int32_t kDefaultMaxSize = 0x80000;

// config.path points at the caller's string, not a copy. An environment of 1 selects the test
// servers; any other value the regular ones.
pemmit_config configOf(const std::string& path, int environment) {
  pemmit_config config;
  config.path = path.c_str();
  config.test_servers = environment == 1 ? 1 : 0;
  return config;
}

// Every pointer borrows from `product`, which is why the constructor passes the member product_
// rather than the moved-from parameter. An absent partner id becomes nullptr.
pemmit_product_info productInfoOf(const PemmitProduct& product) {
  pemmit_product_info info;
  info.code = product.code;
  info.version = product.versionApp.c_str();
  info.build = product.build;
  info.installed = product.edition;
  info.partner_id = product.partnerId ? product.partnerId->c_str() : nullptr;
  return info;
}

// Milliseconds since the epoch as decimal text; 1.5 s after the epoch gives "1500".
std::string millisecondsOf(Clock::WallTime time) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace

// The tracker is only ever owned by a shared_ptr, which the shared_from_this calls in the queued
// tasks require.
std::shared_ptr<CachedTracker> CachedTracker::create(int environment, const std::string& cachePath,
                                                     PemmitInstallation installation,
                                                     PemmitProduct product, Deployment deployment) {
  return std::shared_ptr<CachedTracker>(new CachedTracker(
      environment, cachePath, std::move(installation), std::move(product), std::move(deployment)));
}

// product_ is initialized before the caches read it through productInfoOf; the product parameter
// is already moved from by then. The hardware id is computed once, here.
CachedTracker::CachedTracker(int environment, const std::string& cachePath,
                             PemmitInstallation installation, PemmitProduct product,
                             Deployment deployment)
    : installation_(std::move(installation)),
      product_(std::move(product)),
      hwid_(get_hw_id_as_string(*deployment.host)),
      queue_(DispatchQueue::create("pemmit.tracker")),
      standard_(productInfoOf(product_), configOf(cachePath, environment), deployment),
      activity_(productInfoOf(product_), configOf(cachePath + ".activity", environment),
                deployment),
      standardCache_{kDefaultMaxDays, 0, kDefaultMaxSize},
      activityCache_{kDefaultMaxDays, 0, kDefaultMaxSize} {}

PemmitProduct CachedTracker::product() const { return product_; }

PemmitIdentity CachedTracker::identity() const {
  std::lock_guard lock(mutex_);
  PemmitIdentity identity = identity_;
  // A known hardware id overrides whatever hwid the stored identity carries. The stored identity
  // itself is left unchanged.
  if (!hwid_.empty()) identity.hwid = hwid_;
  return identity;
}

void CachedTracker::setIdentity(PemmitIdentity identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

PemmitGeo CachedTracker::geo() const {
  std::lock_guard lock(mutex_);
  return geo_;
}

void CachedTracker::setGeo(PemmitGeo geo) {
  {
    std::lock_guard lock(mutex_);
    geo_ = geo;
  }
  // Events kept so far leave with the address they were made under.
  queue_->async([self = shared_from_this(), address = geo.ipAddress] {
    const char* text = address ? address->c_str() : nullptr;
    self->standard_.setConnectionIp(text);
    self->activity_.setConnectionIp(text);
  });
}

void CachedTracker::setVpn(PemmitVpn vpn) {
  std::lock_guard lock(mutex_);
  vpn_ = std::move(vpn);
}

void CachedTracker::setHerrik(std::optional<PemmitHerrikRecord> herrik) {
  std::lock_guard lock(mutex_);
  herrik_ = std::move(herrik);
}

void CachedTracker::trackEvent(const std::string& eventId,
                               const std::optional<PropertyValue::Data>& blob,
                               const CustomParams& customParams) {
  // The custom parameters are copied into Params, so the queued task owns its data after the
  // caller returns.
  Params params(customParams.begin(), customParams.end());
  queue_->async([self = shared_from_this(), eventId, blob, params = std::move(params)] {
    self->enqueue(self->standard_, eventId, blob, params);
  });
}

void CachedTracker::trackActivity(const std::string& eventId, const PemmitActivity& activity) {
  // Entries whose value is empty are kept here and dropped in enqueue. The timings are added only
  // when present.
  Params params{{"sessionId", activity.sessionId},
                {"category", activity.category},
                {"action", activity.action},
                {"label", activity.label},
                {"view", activity.view}};
  if (activity.requestTime)
    params.emplace_back("requestTime", millisecondsOf(*activity.requestTime));
  if (activity.responseTime) {
    params.emplace_back("responseTime", millisecondsOf(*activity.responseTime));
  }
  if (activity.renderTime) params.emplace_back("renderTime", millisecondsOf(*activity.renderTime));
  queue_->async([self = shared_from_this(), eventId, params = std::move(params)] {
    self->enqueue(self->activity_, eventId, std::nullopt, params);
  });
}

// Runs on the queue. An event name that parseEventName rejects is dropped without any report.
void CachedTracker::enqueue(EventCache& cache, const std::string& eventId,
                            const std::optional<PropertyValue::Data>& blob, const Params& params) {
  const auto types = parseEventName(eventId);
  if (!types) return;
  PemmitIdentity identity;
  PemmitVpn vpn;
  std::optional<PemmitHerrikRecord> herrik;
  {
    // A snapshot taken under the lock, so that setters on other threads never race with the event
    // being built.
    std::lock_guard lock(mutex_);
    identity = identity_;
    vpn = vpn_;
    herrik = herrik_;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> all = params;
  all.emplace_back("lang", product_.lang);
  if (installation_.date) all.emplace_back("installDate", millisecondsOf(*installation_.date));
  if (herrik) {
    all.emplace_back("herrikId", std::to_string(herrik->identifier));
    all.emplace_back("herrikName", herrik->name);
    all.emplace_back("herrikVersion", std::to_string(herrik->version));
  }
  // Each pemmit_param points into the strings of `all`, which stays unchanged and alive until
  // cache.enqueue returns. Parameters without a value are skipped.
  std::vector<pemmit_param> wire;
  for (const auto& [key, value] : all) {
    if (value) wire.push_back({key.c_str(), value->c_str(), 0});
  }
  pemmit_identity_info who;
  who.with_hwid = 1;
  // who and event borrow from the locals identity, vpn, types and blob, all alive through the call
  // below.
  who.guid = identity.guid.c_str();
  who.vpn_name = vpn.vpnName ? vpn.vpnName->c_str() : nullptr;
  pemmit_event_info event;
  event.types = types->data();
  event.type_count = types->size();
  if (blob) {
    event.blob_type = 1;
    event.blob = reinterpret_cast<const char*>(blob->data());
    event.blob_length = blob->size();
  }
  event.params = wire.data();
  event.param_count = wire.size();
  cache.enqueue(who, event, false);
}

void CachedTracker::flush(std::function<void(bool delivered)> completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    // Both caches are flushed even when the first one fails. A zero return counts as delivered.
    const bool standard = self->standard_.flush() == 0;
    const bool activity = self->activity_.flush() == 0;
    // The completion runs on the queue, not on the caller's thread, and may be empty.
    if (completion) completion(standard && activity);
  });
}

PemmitCacheSettings CachedTracker::activityCache() const {
  std::lock_guard lock(mutex_);
  return activityCache_;
}

// The setting is stored under the lock for the getter, then applied to the cache on the queue. The
// size is cast to uint32 and the age to int32 in CacheLimits' order, size first.
void CachedTracker::setActivityCache(PemmitCacheSettings settings) {
  {
    std::lock_guard lock(mutex_);
    activityCache_ = settings;
  }
  queue_->async([self = shared_from_this(), settings] {
    self->activity_.setLimits({static_cast<std::uint32_t>(settings.maxEnvelopeSize),
                               static_cast<std::int32_t>(settings.maxAgeDays)});
  });
}

PemmitCacheSettings CachedTracker::standardCache() const {
  std::lock_guard lock(mutex_);
  return standardCache_;
}

void CachedTracker::setStandardCache(PemmitCacheSettings settings) {
  {
    std::lock_guard lock(mutex_);
    standardCache_ = settings;
  }
  queue_->async([self = shared_from_this(), settings] {
    self->standard_.setLimits({static_cast<std::uint32_t>(settings.maxEnvelopeSize),
                               static_cast<std::int32_t>(settings.maxAgeDays)});
  });
}

void CachedTracker::waitUntilIdle() const {
  // Blocks until the queue has run this empty task.
  queue_->sync([] {});
}

}  // namespace pemmit
