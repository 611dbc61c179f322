#pragma once

#include <cstdint>

#include "pemmit-send/TelemetryProto.h"

namespace pemmit {

// The bounds that the cache file is kept within.
struct CacheLimits {
  // Largest serialized envelope, in bytes.
  std::uint32_t maxSize = 0;
  // Oldest event, in days.
  std::int32_t maxDays = 0;
};

// Drops the oldest events, from the head of the envelope, while the envelope is larger
// than `limits.maxSize` or the head event is older than `limits.maxDays` at `now`
// (seconds since the epoch). Stops at the first event within both limits: events
// behind it stay, however old. Records left without events at the head go too.
void pemmit_strip(proto::Envelope* envelope, const CacheLimits& limits, std::int64_t now);

}  // namespace pemmit
