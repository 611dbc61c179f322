#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"
#include "platform/sysinfo/HostFacts.h"

// What the telemetry library learns about the host, and two small byte helpers.
// Every function keeps no state, reports failure only through its result and never
// logs.
namespace pemmit {

// The host's hardware UUID as 36 upper-case characters (8-4-4-4-12); empty when the
// host cannot tell.
std::string get_hw_id_as_string(const platform::HostFacts& host);
// The same UUID as its 16 raw bytes; empty when the host cannot tell.
std::string get_hw_id_as_blob(const platform::HostFacts& host);
// "major.minor.patch"; a part the host does not tell is 0.
std::string get_osx_version(const platform::HostFacts& host);
std::string stringize(std::int32_t value);
// Minutes east of UTC of the system time zone at `now`, cut toward zero.
std::int32_t get_timezone_offset(const platform::HostFacts& host, platform::Clock::WallTime now);

// Two characters per byte; a text of odd length gives nothing. Characters that are not
// hexadecimal digits count as 0 rather than being rejected.
std::string convert_string_hex_to_bin(std::string_view text);
// Two upper-case hexadecimal characters per byte, high half first.
std::string convert_string_bin_to_hex(std::string_view bytes);

// Creates every folder above the last "/" of `path` that is missing, with `mode` (the
// process's umask applies); the part after the last "/" is not created. Returns 0, or
// -1 when a folder could not be made for any reason but existing already.
int mkpath(const std::string& path, std::uint16_t mode);

}  // namespace pemmit
