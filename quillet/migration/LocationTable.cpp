#include "quillet/migration/LocationTable.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <iterator>
#include <vector>

namespace quillet {

namespace {

constexpr LocationTable::Row kRows[] = {
#include "quillet/migration/LocationTableRows.inc"
};

// The composed form of `text`; nothing when ICU refuses it (invalid UTF-8 included).
std::optional<std::string> composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;

  int32_t utf16Length = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &utf16Length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16Length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), nullptr, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Composition never grows text by more than a factor of three (UAX #15).
  std::vector<UChar> normal(utf16.size() * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t normalLength = unorm2_normalize(nfc, utf16.data(), utf16Length, normal.data(),
                                                static_cast<int32_t>(normal.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  int32_t utf8Length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8Length, normal.data(), normalLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string result(static_cast<std::size_t>(utf8Length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), utf8Length + 1, nullptr, normal.data(), normalLength, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return result;
}

}  // namespace

LocationTable::LocationTable() {
  selectors_.reserve(std::size(kRows));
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
