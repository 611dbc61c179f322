/*
 * Maps the earlier version's location names to selector text, using rows compiled in from the .inc
 * file. Names are normalized to NFC before lookup, so a decomposed name finds its composed row.
 */
#include "quillet/migration/LocationTable.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <iterator>
#include <limits>

#include "platform/runtime/Utf8.h"

namespace quillet {

namespace {

constexpr LocationTable::Row kRows[] = {
#include "quillet/migration/LocationTableRows.inc"
};

// The composed form of `text`; nothing for text that is not valid UTF-8 or that ICU
// refuses.
std::optional<std::string> composed(std::string_view text) {
  // StringPiece takes an int32_t length, so longer text is refused before the cast.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ||
      !platform::isValidUtf8(text)) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string result;
  icu::StringByteSink<std::string> sink(&result);
  nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                     nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return result;
}

}  // namespace

LocationTable::LocationTable() {
  selectors_.reserve(std::size(kRows));
  // Keys and values view the static rows, so they stay valid for the whole run; for a repeated
  // name, emplace keeps the first row.
  for (const Row& row : kRows) selectors_.emplace(row.name, row.selector);
}

std::optional<std::string> LocationTable::selectorFor(std::string_view name) const {
  auto normal = composed(name);
  if (!normal) return std::nullopt;
  auto found = selectors_.find(*normal);
  if (found == selectors_.end()) return std::nullopt;
  return std::string(found->second);
}

std::span<const LocationTable::Row> LocationTable::rows() { return kRows; }

}  // namespace quillet
