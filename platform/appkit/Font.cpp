/*
 * Measures text width from its code point count.
 */
#include "platform/appkit/Font.h"

namespace platform::appkit {

double Font::widthOf(std::string_view text) const {
  std::size_t codePoints = 0;
  for (char c : text) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so each code point counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++codePoints;
  }
  return static_cast<double>(codePoints) * size_ * 0.5;
}

}  // namespace platform::appkit
