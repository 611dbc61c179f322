/*
 * Converts UUIDs between their 16 bytes and two text forms, and makes random version 4 ones.
 * fromString checks the length and that hyphens sit at offsets 8, 13, 18 and 23. It then strips
 * them and passes the 32 remaining characters to fromHexDigits, which decodes them with
 * bytesFromHex. uuidString goes the other way: it encodes upper-case and puts hyphens back at the
 * same offsets.
 */
#include "platform/runtime/Uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/Hex.h"

namespace platform {
namespace {

constexpr std::size_t kTextLength = 36;

// Offsets in the 36-character form. uuidString also calls this with the length of the text built
// so far: after 8 digits the size is 8, so a hyphen goes in before the ninth digit.
bool isHyphenPosition(std::size_t position) {
  return position == 8 || position == 13 || position == 18 || position == 23;
}

}  // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  std::string digits;
  digits.reserve(2 * sizeof(Bytes));
  for (std::size_t position = 0; position < text.size(); ++position) {
    if (!isHyphenPosition(position)) {
      digits.push_back(text[position]);
    } else if (text[position] != '-') {
      return std::nullopt;
    }
  }
  return fromHexDigits(digits);
}

std::optional<Uuid> Uuid::fromHexDigits(std::string_view digits) {
  // Checked here as well, since callers may come straight here without fromString's length check.
  if (digits.size() != 2 * sizeof(Bytes)) return std::nullopt;
  const auto bytes = bytesFromHex(digits);
  if (!bytes) return std::nullopt;
  Bytes value{};
  std::copy(bytes->begin(), bytes->end(), value.begin());
  return Uuid(value);
}

std::string Uuid::uuidString() const {
  const std::string digits =
      hexUpper(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  std::string text;
  text.reserve(kTextLength);
  for (const char digit : digits) {
    if (isHyphenPosition(text.size())) text.push_back('-');
    text.push_back(digit);
  }
  return text;
}

std::optional<Uuid> Uuid::random() {
  Bytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from `filled`. An
    // interrupted call is retried; any other failure yields nothing.
    const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(count);
  }
  // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10, the
  // variant, as version 4 UUIDs require.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

}  // namespace platform
