#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogate halves, nothing
// above U+10FFFF, no truncated sequence. An empty text is valid.
bool isValidUtf8(std::string_view text);

// Whether `text` is well-formed UTF-8 made only of characters an XML 1.0 document can
// carry: no C0 control but tab, line feed and carriage return (so no zero byte either),
// and neither U+FFFE nor U+FFFF. A standard XML reader refuses a whole document that
// holds anything else.
bool isXmlText(std::string_view text);

// `bytes` as text every string of the product can hold, for a name that arrives as raw
// bytes: each zero byte and each byte that starts no well-formed UTF-8 sequence becomes
// U+FFFD (the replacement character); everything else, control characters included,
// stays as it is.
std::string textFromBytes(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that `text` starts with (1 to 4), with its
// code point in `codePoint`; 0, leaving `codePoint` alone, when `text` is empty or does
// not start with one.
// Inline: escaping text calls it for every character beyond ASCII.
inline std::size_t utf8SequenceLength(std::string_view text, char32_t& codePoint) {
  // The smallest code point each sequence length may carry: anything below is overlong.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  std::uint32_t value;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  codePoint = static_cast<char32_t>(value);
  return length;
}

}  // namespace platform
