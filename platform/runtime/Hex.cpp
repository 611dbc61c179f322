/*
 * Converts bytes to hexadecimal text in either case through one shared loop, and back again,
 * accepting digits of either case.
 */
#include "platform/runtime/Hex.h"

namespace platform {
namespace {

// `digits` holds 16 digit characters plus the literal's null; each nibble, 0 to 15, indexes one.
// E.g. byte 0xA3 gives digits[10], then digits[3].
std::string hexWith(std::string_view bytes, const char (&digits)[17]) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexLower(std::string_view bytes) { return hexWith(bytes, "0123456789abcdef"); }

std::string hexUpper(std::string_view bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

std::optional<std::string> bytesFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    // Any non-digit makes the whole result nothing, never a partial one: "0g" fails, while "0A"
    // gives byte 10.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace platform
