/*
 * Keeps telemetry events in one cache file holding a serialized envelope, and sends that envelope
 * to the collector. The constructor fixes the limits, the target and a product description that
 * each new record copies. enqueue loads the file under its lock and adds the event to a record
 * matching its identity, then either sends and removes the file or strips and saves it. flush
 * sends whatever the file holds and removes it, and the address set by setConnectionIp stamps
 * every later send.
 */
#include "pemmit-send/EventCache.h"

#include <syslog.h>

#include <chrono>
#include <string>
#include <utility>

#include "pemmit-send/CacheFile.h"
#include "pemmit-send/CacheLock.h"
#include "pemmit-send/Delivery.h"
#include "pemmit-send/SystemInfo.h"
#include "platform/runtime/SysLog.h"

namespace pemmit {
namespace {

// Default limit on the serialized envelope in bytes; 0 in the config means this.
constexpr std::uint32_t kDefaultMaxSize = 0x80000;
constexpr std::int32_t kDefaultMaxDays = 45;
// Records of another layout never take new events.
constexpr std::int32_t kProtoVersion = 15;

// Identities are equal when their serializations are; a serialization that fails makes
// them unequal.
bool protobuf_msg_equal(const proto::Identity& recorded, const proto::Identity& added) {
  std::string first;
  std::string second;
  if (!recorded.SerializeToString(&first)) {
    platform::syslogLine(LOG_ERR,
                         "protobuf_msg_equal: Pemmit::Identity::SerializeToString(1) failed.");
    return false;
  }
  if (!added.SerializeToString(&second)) {
    platform::syslogLine(LOG_ERR,
                         "protobuf_msg_equal: Pemmit::Identity::SerializeToString(2) failed.");
    return false;
  }
  // Serialized bytes are compared, so two identities with the same fields set to the same values
  // match.
  return first == second;
}

}  // namespace

// A null config.path leaves an empty cache path.
EventCache::EventCache(const pemmit_product_info& product, const pemmit_config& config,
                       Deployment deployment)
    : deployment_(std::move(deployment)),
      cachePath_(config.path ? config.path : ""),
      useTestServers_(config.test_servers != 0) {
  limits_.maxSize =
      config.max_size == 0 ? kDefaultMaxSize : static_cast<std::uint32_t>(config.max_size);
  limits_.maxDays = config.max_days == 0 ? kDefaultMaxDays : config.max_days;

  product_.set_code(product.code);
  if (product.version) {
    // A zero length means version is read up to its NUL; otherwise exactly version_length bytes
    // are taken.
    if (product.version_length == 0) {
      product_.set_version(product.version);
    } else {
      product_.set_version(product.version, product.version_length);
    }
  }
  // A build of 0 or below leaves internal_version unset.
  if (product.build > 0) product_.set_internal_version(product.build);
  if (product.partner_id) product_.set_partner_id(product.partner_id);
  product_.set_variant(product.installed);
  product_.set_platform(proto::PLATFORM_DESKTOP);
  product_.set_platform_version(get_osx_version(*deployment_.host));
}

void EventCache::setLimits(CacheLimits limits) {
  // Zero fields keep the current value: {0, 30} changes only the age limit.
  if (limits.maxSize != 0) limits_.maxSize = limits.maxSize;
  if (limits.maxDays != 0) limits_.maxDays = limits.maxDays;
}

std::int64_t EventCache::secondsNow() const {
  // Floored to whole seconds, so 12.9 s after the epoch gives 12.
  return std::chrono::floor<std::chrono::seconds>(deployment_.clock->wallNow())
      .time_since_epoch()
      .count();
}

// Every save strips the cache to its size limit, so a longer file is none of ours and
// is not read.
bool EventCache::load(proto::Envelope* envelope) const {
  return pemmit_load(cachePath_, limits_.maxSize, envelope);
}

bool EventCache::send(proto::Envelope* envelope) {
  // A non-zero test_servers in the config picks the staging collector for every send.
  const CollectorTarget target{useTestServers_ ? deployment_.stagingUrl : deployment_.productionUrl,
                               deployment_.caFile};
  return pemmit_send(envelope, target, connection_, secondsNow());
}

proto::Identity EventCache::identityOf(const pemmit_identity_info& info) const {
  proto::Identity identity;
  // Only the fields given are set; the hardware id is asked of the host each time with_hwid is
  // non-zero.
  if (info.with_hwid != 0) identity.set_hwid(get_hw_id_as_string(*deployment_.host));
  if (info.guid) identity.set_guid(info.guid);
  if (info.uuid) identity.set_uuid(info.uuid);
  if (info.auid) identity.set_auid(info.auid);
  if (info.vpn_name) identity.set_vpn_name(info.vpn_name);
  return identity;
}

// Only the last record is looked at: an identity seen further back starts a new one.
proto::Record* EventCache::recordFor(proto::Envelope* envelope,
                                     const proto::Identity& identity) const {
  // With events for identities A, B, then A again, the third event starts a third record because
  // only B's record is compared; a record of another proto_version is never extended.
  if (envelope->record_size() > 0) {
    proto::Record* last = envelope->mutable_record(envelope->record_size() - 1);
    if (last->proto_version() == kProtoVersion && protobuf_msg_equal(last->identity(), identity)) {
      return last;
    }
  }
  // New records copy the product as built in the constructor.
  proto::Record* record = envelope->add_record();
  record->set_proto_version(kProtoVersion);
  *record->mutable_product() = product_;
  *record->mutable_identity() = identity;
  return record;
}

void EventCache::fillEvent(const pemmit_event_info& info, proto::Event* event) const {
  for (std::uint64_t i = 0; i < info.type_count; ++i) event->add_type(info.types[i]);
  if (info.blob) {
    event->set_blob_type(info.blob_type);
    event->set_blob(info.blob, info.blob_length);
  }
  event->set_time(secondsNow());
  event->set_time_zone(get_timezone_offset(*deployment_.host, deployment_.clock->wallNow()));
  for (std::uint64_t i = 0; i < info.param_count; ++i) {
    const pemmit_param& param = info.params[i];
    proto::CustomParam* custom = event->add_params();
    if (param.key) custom->set_key(param.key);
    // A param with a string value stores only that; num_value is used only when value is null.
    if (param.value) {
      custom->set_value(param.value);
    } else {
      custom->set_num_value(param.num_value);
    }
  }
}

int EventCache::enqueue(const pemmit_identity_info& identity, const pemmit_event_info& event,
                        bool force) {
  // Held from the load to the save or removal, the send included, so that a run at the
  // same time neither saves over this event nor sends the same events.
  const CacheLock lock(cachePath_, CacheLock::Folders::kMake);
  if (!lock.held()) {
    platform::syslogf(LOG_ERR, "pemmit_enqueue_event: cache lock failed. %s",
                      lock.error()->description.c_str());
    return -1;
  }
  proto::Envelope envelope;
  load(&envelope);
  fillEvent(event, recordFor(&envelope, identityOf(identity))->add_event());

  // With the default limit, an envelope that reaches 0x80000 serialized bytes after this event is
  // sent at once; force sends regardless of size, and with sendingEnabled_ off nothing is sent.
  if (sendingEnabled_ && (force || envelope.ByteSizeLong() >= limits_.maxSize)) {
    // A failed send falls through to strip and save, so the events stay for the next attempt.
    if (send(&envelope)) {
      pemmit_remove(cachePath_);
      return 0;
    }
  }
  pemmit_strip(&envelope, limits_, secondsNow());
  if (!pemmit_save(cachePath_, envelope)) {
    platform::syslogLine(LOG_ERR, "pemmit_enqueue_event: pemmit_save() failed.");
    return -1;
  }
  return 0;
}

int EventCache::flush() {
  // Disabled sending leaves the file untouched and reports success.
  if (!sendingEnabled_) return 0;
  // Held from the load to the removal, so that two runs never send the same events.
  const CacheLock lock(cachePath_, CacheLock::Folders::kExisting);
  if (!lock.held()) {
    // Without its folder there is no cache to send.
    if (lock.error()->code == ENOENT) return 0;
    platform::syslogf(LOG_ERR, "pemmit_flush: cache lock failed. %s",
                      lock.error()->description.c_str());
    return -1;
  }
  proto::Envelope envelope;
  // A cache that does not load sends nothing but is still removed.
  if (load(&envelope)) {
    pemmit_strip(&envelope, limits_, secondsNow());
    // A failed send returns before the removal, so the file waits for the next flush.
    if (!send(&envelope)) return -1;
  }
  pemmit_remove(cachePath_);
  return 0;
}

void EventCache::setConnectionIp(const char* address) {
  // Flushing first sends the cached events stamped with the previous address before the new one
  // takes over.
  flush();
  connection_.assign(address);
}

}  // namespace pemmit
