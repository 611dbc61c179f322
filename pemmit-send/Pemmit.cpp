#include "pemmit-send/Pemmit.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "pemmit-send/CacheFile.h"
#include "pemmit-send/CacheLock.h"
#include "pemmit-send/CacheStrip.h"
#include "pemmit-send/ConnectionAddress.h"
#include "pemmit-send/Delivery.h"
#include "pemmit-send/SystemInfo.h"
#include "pemmit-send/TelemetryProto.h"
#include "platform/runtime/SysLog.h"

namespace pemmit {
namespace {

constexpr std::uint32_t kDefaultMaxSize = 0x80000;
constexpr std::int32_t kDefaultMaxDays = 45;
// Records of another layout never take new events.
constexpr std::int32_t kProtoVersion = 15;

// The module's state: one per process, between pemmit_init and pemmit_fini.
struct Module {
  Deployment deployment;
  std::string cache_path;
  CacheLimits limits;
  bool use_test_servers = false;
  proto::Product pemmit_product;
  ConnectionAddress connection;
};

std::optional<Module>& module() {
  static std::optional<Module> instance;
  return instance;
}

std::int64_t secondsNow(const Module& state) {
  return std::chrono::floor<std::chrono::seconds>(state.deployment.clock->wallNow())
      .time_since_epoch()
      .count();
}

CollectorTarget collectorOf(const Module& state) {
  return {state.use_test_servers ? state.deployment.stagingUrl : state.deployment.productionUrl,
          state.deployment.caFile};
}

// Every save strips the cache to its size limit, so a longer file is none of ours and
// is not read.
bool loadCache(const Module& state, proto::Envelope* envelope) {
  return pemmit_load(state.cache_path, state.limits.maxSize, envelope);
}

bool send(Module& state, proto::Envelope* envelope) {
  return pemmit_send(envelope, collectorOf(state), state.connection, secondsNow(state));
}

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
  return first == second;
}

proto::Identity identityOf(const Module& state, const pemmit_identity_info& info) {
  proto::Identity identity;
  if (info.with_hwid != 0) identity.set_hwid(get_hw_id_as_string(*state.deployment.host));
  if (info.guid) identity.set_guid(info.guid);
  if (info.uuid) identity.set_uuid(info.uuid);
  if (info.auid) identity.set_auid(info.auid);
  if (info.vpn_name) identity.set_vpn_name(info.vpn_name);
  return identity;
}

// Only the last record is looked at: an identity seen further back starts a new one.
proto::Record* recordFor(const Module& state, proto::Envelope* envelope,
                         const proto::Identity& identity) {
  if (envelope->record_size() > 0) {
    proto::Record* last = envelope->mutable_record(envelope->record_size() - 1);
    if (last->proto_version() == kProtoVersion && protobuf_msg_equal(last->identity(), identity)) {
      return last;
    }
  }
  proto::Record* record = envelope->add_record();
  record->set_proto_version(kProtoVersion);
  *record->mutable_product() = state.pemmit_product;
  *record->mutable_identity() = identity;
  return record;
}

void fillEvent(const Module& state, const pemmit_event_info& info, proto::Event* event) {
  for (std::uint64_t i = 0; i < info.type_count; ++i) event->add_type(info.types[i]);
  if (info.blob) {
    event->set_blob_type(info.blob_type);
    event->set_blob(info.blob, info.blob_length);
  }
  event->set_time(secondsNow(state));
  event->set_time_zone(
      get_timezone_offset(*state.deployment.host, state.deployment.clock->wallNow()));
  for (std::uint64_t i = 0; i < info.param_count; ++i) {
    const pemmit_param& param = info.params[i];
    proto::CustomParam* custom = event->add_params();
    if (param.key) custom->set_key(param.key);
    if (param.value) {
      custom->set_value(param.value);
    } else {
      custom->set_num_value(param.num_value);
    }
  }
}

}  // namespace

int pemmit_init(const pemmit_product_info& product, const pemmit_config& config,
                Deployment deployment) {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return -1;

  Module state;
  state.deployment = std::move(deployment);
  state.use_test_servers = config.test_servers != 0;
  state.cache_path = config.path ? config.path : "";
  state.limits.maxSize =
      config.max_size == 0 ? kDefaultMaxSize : static_cast<std::uint32_t>(config.max_size);
  state.limits.maxDays = config.max_days == 0 ? kDefaultMaxDays : config.max_days;

  proto::Product& info = state.pemmit_product;
  info.set_code(product.code);
  if (product.version) {
    if (product.version_length == 0) {
      info.set_version(product.version);
    } else {
      info.set_version(product.version, product.version_length);
    }
  }
  if (product.build > 0) info.set_internal_version(product.build);
  if (product.partner_id) info.set_partner_id(product.partner_id);
  info.set_variant(product.installed);
  info.set_platform(proto::PLATFORM_DESKTOP);
  info.set_platform_version(get_osx_version(*state.deployment.host));

  module() = std::move(state);
  return 0;
}

int pemmit_enqueue_event(const pemmit_identity_info& identity, const pemmit_event_info& event,
                         std::int32_t force) {
  if (!module()) return -1;
  Module& state = *module();

  // Held from the load to the save or removal, the send included, so that a run at the
  // same time neither saves over this event nor sends the same events.
  const CacheLock lock(state.cache_path, CacheLock::Folders::kMake);
  if (!lock.held()) {
    platform::syslogf(LOG_ERR, "pemmit_enqueue_event: cache lock failed. %s",
                      lock.error()->description.c_str());
    return -1;
  }
  proto::Envelope envelope;
  loadCache(state, &envelope);
  const proto::Identity sender = identityOf(state, identity);
  fillEvent(state, event, recordFor(state, &envelope, sender)->add_event());

  if (force != 0 || envelope.ByteSizeLong() >= state.limits.maxSize) {
    if (send(state, &envelope)) {
      pemmit_remove(state.cache_path);
      return 0;
    }
  }
  pemmit_strip(&envelope, state.limits, secondsNow(state));
  if (!pemmit_save(state.cache_path, envelope)) {
    platform::syslogLine(LOG_ERR, "pemmit_enqueue_event: pemmit_save() failed.");
    return -1;
  }
  return 0;
}

int pemmit_flush() {
  if (!module()) return -1;
  Module& state = *module();

  // Held from the load to the removal, so that two runs never send the same events.
  const CacheLock lock(state.cache_path, CacheLock::Folders::kExisting);
  if (!lock.held()) {
    // Without its folder there is no cache to send.
    if (lock.error()->code == ENOENT) return 0;
    platform::syslogf(LOG_ERR, "pemmit_flush: cache lock failed. %s",
                      lock.error()->description.c_str());
    return -1;
  }
  proto::Envelope envelope;
  if (loadCache(state, &envelope)) {
    pemmit_strip(&envelope, state.limits, secondsNow(state));
    if (!send(state, &envelope)) return -1;
  }
  pemmit_remove(state.cache_path);
  return 0;
}

void pemmit_set_connection_ip(const char* address) {
  if (!module()) return;
  pemmit_flush();
  module()->connection.assign(address);
}

void pemmit_fini() {
  if (!module()) return;
  module().reset();
  curl_global_cleanup();
}

}  // namespace pemmit
