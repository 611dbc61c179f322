#pragma once

#include <cstdint>

#include "pemmit-send/Deployment.h"

// The telemetry library of pemmit-send: a flat interface of plain structures and
// functions over one cache file per process. Every pointer in the structures belongs
// to the caller and is only read during the call.
//
// Calling order: pemmit_init once, any number of pemmit_enqueue_event, pemmit_flush,
// then pemmit_fini. pemmit_set_connection_ip may be called at any time in between.
// Single-threaded within a process. Runs in several processes that share a cache file
// take turns: each enqueue and each flush holds the cache's lock for the whole change.
namespace pemmit {

struct pemmit_config {
  // The cache file's path; required.
  const char* path = nullptr;
  // Size limit of the cache in bytes; 0 selects 524,288. Only the low 32 bits count.
  std::uint64_t max_size = 0;
  // Age limit of an event in days; 0 selects 45.
  std::int32_t max_days = 0;
  // Non-zero posts to the staging collector.
  std::int32_t test_servers = 0;
};

struct pemmit_product_info {
  std::int32_t code = 0;
  // Null: no version. With a length of 0 it is zero-terminated text.
  const char* version = nullptr;
  std::uint64_t version_length = 0;
  // Sent only when greater than 0.
  std::int32_t build = 0;
  std::int32_t installed = 0;
  const char* partner_id = nullptr;
};

// Who sends an event. A null text leaves its field unset; an empty one sets it empty.
struct pemmit_identity_info {
  // Non-zero adds the host's hardware identifier.
  std::int32_t with_hwid = 0;
  const char* guid = nullptr;
  const char* uuid = nullptr;
  const char* auid = nullptr;
  const char* vpn_name = nullptr;
};

struct pemmit_param {
  const char* key = nullptr;
  // Null: the parameter carries `num_value` instead.
  const char* value = nullptr;
  std::int64_t num_value = 0;
};

struct pemmit_event_info {
  // The event identifier's numbers, in order.
  const std::int32_t* types = nullptr;
  std::uint64_t type_count = 0;
  std::int32_t blob_type = 0;
  // Null: no blob.
  const char* blob = nullptr;
  std::uint64_t blob_length = 0;
  const pemmit_param* params = nullptr;
  std::uint64_t param_count = 0;
};

// Sets the module up; 0, or -1 when the transfer library cannot be initialised.
// `deployment` says where events go; the installed collectors unless given.
int pemmit_init(const pemmit_product_info& product, const pemmit_config& config,
                Deployment deployment = Deployment::installed());

// Adds one event to the cache and sends the cache when `force` is non-zero or the cache
// has reached its size limit. 0, or -1 when the cache could not be locked or saved (the
// event is then lost and the previous cache file stays as it was).
int pemmit_enqueue_event(const pemmit_identity_info& identity, const pemmit_event_info& event,
                         std::int32_t force);

// Sends what is cached and deletes the cache file once it is delivered. 0, or -1 when
// the cached events were not delivered or the cache could not be locked (the file is
// kept as it was).
int pemmit_flush();

// Flushes what is cached, then records the client address that later sends stamp on
// their records: a dotted IPv4 or an IPv6 address; null or other text clears it.
void pemmit_set_connection_ip(const char* address);

void pemmit_fini();

}  // namespace pemmit
