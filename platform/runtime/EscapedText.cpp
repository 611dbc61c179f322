#include "platform/runtime/EscapedText.h"

#include <cstddef>

#include "platform/runtime/Utf8.h"

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes that stand for themselves: printable ASCII, the escape character only when it is
// kept.
template <Backslash backslash>
constexpr bool isPlainAscii(unsigned char byte) {
  if constexpr (backslash == Backslash::kept) {
    return byte >= 0x20 && byte < 0x7F;
  } else {
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
  }
}

// Code points that a terminal or a viewer acts on instead of showing them.
constexpr bool isUnsafeCodePoint(char32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendByteEscape(std::string& out, unsigned char byte) {
  const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  out.append(escape, sizeof escape);
}

// Only for the code points above, which all fit in four digits.
void appendCodePointEscape(std::string& out, char32_t codePoint) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(codePoint >> 12) & 0xF],
                         kHexDigits[(codePoint >> 8) & 0xF],
                         kHexDigits[(codePoint >> 4) & 0xF],
                         kHexDigits[codePoint & 0xF]};
  out.append(escape, sizeof escape);
}

// The backslash choice is a template argument, so the loop that runs over every byte of
// ordinary text does not test it again for each one.
template <Backslash backslash>
std::string escapedWith(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Text that stands for itself goes over in runs, from `shown` up to `i`.
  std::size_t shown = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isPlainAscii<backslash>(byte)) {
      ++i;
      continue;
    }
    char32_t codePoint = byte;
    const std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(text.substr(i), codePoint);
    if (length > 1 && !isUnsafeCodePoint(codePoint)) {
      i += length;
      continue;
    }
    escaped.append(text, shown, i - shown);
    if (length > 1) {
      appendCodePointEscape(escaped, codePoint);
    } else if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else {
      // Another control, or a byte that is not part of well-formed UTF-8.
      appendByteEscape(escaped, byte);
    }
    i += length == 0 ? 1 : length;
    shown = i;
  }
  escaped.append(text, shown, text.size() - shown);
  return escaped;
}

}  // namespace

std::string escapedText(std::string_view text, Backslash backslash) {
  return backslash == Backslash::kept ? escapedWith<Backslash::kept>(text)
                                      : escapedWith<Backslash::escaped>(text);
}

}  // namespace platform
