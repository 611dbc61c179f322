/*
 * Validates event arguments by splitting what follows the prefix at each dot and checking every
 * piece in turn; choose scans all arguments and keeps the last one that passes, falling back to
 * the default when none does.
 */
#include "dismantra/EventArgument.h"

#include <algorithm>

namespace dismantra {
namespace {

constexpr std::string_view kPrefix = "--event=";
constexpr std::size_t kMaxNumbers = 4;
// Keeps every number within what the telemetry sender reads as a 32-bit value.
constexpr std::size_t kMaxDigits = 9;

}  // namespace

bool EventArgument::isWellFormed(std::string_view argument) {
  if (!argument.starts_with(kPrefix)) return false;
  std::string_view rest = argument.substr(kPrefix.size());
  std::size_t numbers = 0;
  // Each pass takes the text up to the next dot: "--event=1.2." fails on its empty third piece,
  // while "--event=1.2" returns true when the second piece finds no further dot.
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view number = rest.substr(0, dot);
    if (number.empty() || number.size() > kMaxDigits ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (++numbers > kMaxNumbers) return false;
    if (dot == std::string_view::npos) return true;
    rest = rest.substr(dot + 1);
  }
}

std::string EventArgument::choose(const std::vector<std::string>& arguments) {
  std::string chosen = kDefaultEventArgument;
  for (const auto& argument : arguments) {
    if (isWellFormed(argument)) chosen = argument;
  }
  return chosen;
}

}  // namespace dismantra
