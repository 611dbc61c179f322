#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pemmit-send/ConnectionAddress.h"
#include "pemmit-send/TelemetryProto.h"

// Posting one envelope to the telemetry collector over HTTPS and judging its answer.
namespace pemmit {

// Where one send goes.
struct CollectorTarget {
  std::string url;
  // Trust anchors (PEM) for the collector's certificate; empty means the system's.
  std::string caFile;
};

// Stamps every record with the send time `now` (seconds since the epoch), origin 1 and
// `address`, then posts the envelope. True when the envelope is done with: delivered,
// empty, or never deliverable (cannot be serialized, or refused as too large). False
// when it must be kept and sent again later. The stamps stay on the envelope.
bool pemmit_send(proto::Envelope* envelope, const CollectorTarget& target,
                 const ConnectionAddress& address, std::int64_t now);

// The most of the collector's answer that is kept: its judgement needs only the start of
// it, and a collector must not be able to fill the memory of the run.
inline constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// libcurl's body writer: appends the data to the std::string at `body` until that holds
// kMaxResponseBytes; the rest of the answer is taken in and dropped.
std::size_t pemmit_write_callback(char* data, std::size_t size, std::size_t count, void* body);
// libcurl's header reader: sets the bool at `acknowledged` when the line begins with
// "X-QRX-Receiver-Ack:", letter case included.
std::size_t pemmit_header_callback(char* line, std::size_t size, std::size_t count,
                                   void* acknowledged);

// The whole transfer's time limit for a body of `bodySize` bytes, in milliseconds.
long pemmit_total_timeout_ms(std::size_t bodySize);

}  // namespace pemmit
