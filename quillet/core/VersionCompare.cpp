/*
 * Compares two version strings from left to right, reading each maximal run of digits as one
 * number and every other character on its own. It returns -1, 0 or 1 at the first difference, and
 * a string that runs out first sorts lower.
 */
#include "quillet/core/VersionCompare.h"

namespace quillet {

int compareVersions(const std::string& left, const std::string& right) {
  std::size_t i = 0;
  std::size_t j = 0;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < left.size() && j < right.size()) {
    if (isDigit(left[i]) && isDigit(right[j])) {
      std::size_t iEnd = i;
      std::size_t jEnd = j;
      while (iEnd < left.size() && isDigit(left[iEnd])) ++iEnd;
      while (jEnd < right.size() && isDigit(right[jEnd])) ++jEnd;
      // Compare by value without overflow: leading zeros off, then length, then digits.
      while (i + 1 < iEnd && left[i] == '0') ++i;
      while (j + 1 < jEnd && right[j] == '0') ++j;
      // With leading zeros skipped (one digit always kept), the longer run is the larger number:
      // "0012" against "9" gives lengths 2 and 1, so it returns 1.
      if (iEnd - i != jEnd - j) return iEnd - i < jEnd - j ? -1 : 1;
      // Runs of equal length order by their digits exactly as by value, so "01" and "1" compare
      // equal here.
      if (const int order = left.compare(i, iEnd - i, right, j, jEnd - j); order != 0) {
        return order < 0 ? -1 : 1;
      }
      i = iEnd;
      j = jEnd;
      continue;
    }
    // A digit against a non-digit, or two non-digits, compares by character code, so '.' sorts
    // below any digit.
    if (left[i] != right[j]) return left[i] < right[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // Whatever is left decides: "1.0" against "1" ends with ".0" unread on the left and returns 1.
  if (i < left.size()) return 1;
  if (j < right.size()) return -1;
  return 0;
}

}  // namespace quillet
