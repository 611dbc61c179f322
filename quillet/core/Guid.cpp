#include "Guid.h"

#include <cctype>

namespace quillet {
namespace {

std::uint8_t digitValue(char digit) {
  return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(digit))
                                       ? digit - '0'
                                       : std::toupper(static_cast<unsigned char>(digit)) - 'A' +
                                             10);
}

}  // namespace

std::optional<std::string> Guid::guid(const platform::HostFacts& host) {
  std::string uuid = host.hardwareUuid();
  if (uuid.empty()) return std::nullopt;
  return uuid;
}

std::array<std::uint8_t, 16> Guid::guid16B(const platform::HostFacts& host) {
  std::array<std::uint8_t, 16> bytes{};
  const auto uuid = guid(host);
  if (!uuid) return bytes;
  std::string digits;
  for (const char c : *uuid) {
    if (c != '-') digits += c;
  }
  if (digits.size() != 32) return bytes;
  for (const char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return bytes;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] =
        static_cast<std::uint8_t>(digitValue(digits[2 * i]) * 16 + digitValue(digits[2 * i + 1]));
  }
  return bytes;
}

}  // namespace quillet
