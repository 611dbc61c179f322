#include "msgkit/CanonicalText.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/runtime/Utf8.h"

namespace msgkit {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU builds its normalisation data in; should it ever be missing, texts compare by
// their bytes, since equality and hashing must not fail.
const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_FAILURE(status) ? nullptr : normalizer;
}

}  // namespace

std::string CanonicalText::normalized(std::string_view text) {
  // ASCII is its own normal form, and most texts of the family are ASCII.
  if (isAscii(text) ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      !platform::isValidUtf8(text)) {
    return std::string(text);
  }
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0,
                            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool CanonicalText::equivalent(std::string_view lhs, std::string_view rhs) {
  if (lhs == rhs) return true;
  if (isAscii(lhs) && isAscii(rhs)) return false;
  return normalized(lhs) == normalized(rhs);
}

}  // namespace msgkit
