/*
 * Splits a line into words at runs of spaces and tabs, and refuses the whole line if it holds any
 * other control byte.
 */
#include "upwarden/ScriptArguments.h"

#include <algorithm>

namespace upwarden {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::optional<std::vector<std::string>> scriptArguments(std::string_view line) {
  // A tab is a control byte but also a separator, so it passes; a line feed makes the result
  // nullopt.
  if (std::any_of(line.begin(), line.end(),
                  [](char c) { return isControl(c) && !isSeparator(c); })) {
    return std::nullopt;
  }
  std::vector<std::string> words;
  auto cursor = line.begin();
  while (cursor != line.end()) {
    const auto start = std::find_if_not(cursor, line.end(), isSeparator);
    cursor = std::find_if(start, line.end(), isSeparator);
    // Trailing separators leave start equal to cursor, so no empty word is added: "  a b " gives
    // "a" and "b", and an empty line gives an empty vector.
    if (start != cursor) words.emplace_back(start, cursor);
  }
  return words;
}

}  // namespace upwarden
