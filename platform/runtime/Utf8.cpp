/*
 * Checks and repairs UTF-8 text by walking it one sequence at a time through utf8SequenceLength,
 * which answers 0 for anything malformed.
 */
#include "platform/runtime/Utf8.h"

namespace platform {

bool isValidUtf8(std::string_view text) {
  char32_t codePoint = 0;
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text, codePoint);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string textFromBytes(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  char32_t codePoint = 0;
  while (!bytes.empty()) {
    const std::size_t length = utf8SequenceLength(bytes, codePoint);
    // Only the one bad byte is replaced, so the next byte is tried afresh: "\xC3(" becomes U+FFFD
    // then "(". A zero byte decodes as a valid sequence, hence its own test.
    if (length == 0 || codePoint == 0) {
      text += kReplacement;
      bytes.remove_prefix(1);
      continue;
    }
    text += bytes.substr(0, length);
    bytes.remove_prefix(length);
  }
  return text;
}

bool isXmlText(std::string_view text) {
  char32_t codePoint = 0;
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text, codePoint);
    if (length == 0) return false;
    const bool allowedControl = codePoint == U'\t' || codePoint == U'\n' || codePoint == U'\r';
    // Zero bytes fail here too, since code point 0 is below 0x20.
    if ((codePoint < 0x20 && !allowedControl) || codePoint == 0xFFFE || codePoint == 0xFFFF) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace platform
