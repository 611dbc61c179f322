/*
 * Reads the host's hardware UUID, treating an empty answer as no UUID, and decodes it into 16
 * bytes; any failure along the way answers all zeros.
 */
#include "quillet/core/Guid.h"

#include <algorithm>

#include "platform/runtime/Hex.h"

namespace quillet {

std::optional<std::string> Guid::guid(const platform::HostFacts& host) {
  std::string uuid = host.hardwareUuid();
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

std::array<std::uint8_t, 16> Guid::guid16B(const platform::HostFacts& host) {
  std::array<std::uint8_t, 16> bytes{};
  const auto uuid = guid(host);
  if (!uuid) return bytes;
  std::string digits = *uuid;
  std::erase(digits, '-');
  // An 8-4-4-4-12 UUID leaves 32 digits once its dashes go; any other length is rejected before
  // decoding.
  if (digits.size() != 2 * bytes.size()) return bytes;
  const auto decoded = platform::bytesFromHex(digits);
  if (!decoded) return bytes;
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return bytes;
}

}  // namespace quillet
