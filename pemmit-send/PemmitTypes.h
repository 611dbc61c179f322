#pragma once

#include <cstdint>

// The plain structures of the telemetry library's interface. Every pointer in them
// belongs to the caller and is only read during the call.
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

}  // namespace pemmit
