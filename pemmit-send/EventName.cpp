/*
 * Turns an event name into its type numbers: parseEventName first looks for the name in event_map
 * by exact comparison, and otherwise hands it to scanDottedNumbers, which calls scanNumber once
 * per number and ends at the first missing dot. Each scan shortens a string_view from the front,
 * so the name is only viewed, never copied.
 */
#include "pemmit-send/EventName.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace pemmit {
namespace {

// Four numbers end the loop in scanDottedNumbers; a missing dot ends it earlier.
constexpr std::size_t kMaxNumbers = 4;

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void skipSpace(std::string_view* text) {
  while (!text->empty() && isSpace(text->front())) text->remove_prefix(1);
}

enum class Scan { kNumber, kNoNumber, kOutOfRange };

// One "%d": white space, an optional sign, then decimal digits.
Scan scanNumber(std::string_view* text, std::int32_t* value) {
  skipSpace(text);
  std::string_view rest = *text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  if (digits == 0) return Scan::kNoNumber;
  std::int64_t magnitude = 0;
  // from_chars reads only the counted digits, into 64 bits; a run of digits too long even for that
  // is an error and makes the whole name invalid, not a clamped value.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, magnitude);
  if (error != std::errc()) return Scan::kOutOfRange;
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return Scan::kOutOfRange;
  *value = static_cast<std::int32_t>(signedValue);
  // end points into rest, which shares text's characters, so this removes the sign and the digits
  // too; for "-7.2" it removes 2 characters and leaves ".2".
  text->remove_prefix(static_cast<std::size_t>(end - text->data()));
  return Scan::kNumber;
}

std::optional<std::vector<std::int32_t>> scanDottedNumbers(std::string_view text) {
  std::vector<std::int32_t> numbers;
  while (numbers.size() < kMaxNumbers) {
    if (!numbers.empty()) {
      // A number followed by anything but a dot ends the name with what was read, so "13 .0" gives
      // only 13.
      if (!text.starts_with('.')) return numbers;
      text.remove_prefix(1);
    }
    std::int32_t value = 0;
    switch (scanNumber(&text, &value)) {
      case Scan::kNumber:
        numbers.push_back(value);
        break;
      case Scan::kNoNumber:
        // A dot with no number after it, as in "13.", keeps the numbers before it; only a name
        // with no first number is invalid.
        if (numbers.empty()) return std::nullopt;
        return numbers;
      case Scan::kOutOfRange:
        return std::nullopt;
    }
  }
  // After the fourth number only white space may follow.
  skipSpace(&text);
  if (!text.empty()) return std::nullopt;
  return numbers;
}

}  // namespace

std::optional<std::vector<std::int32_t>> parseEventName(std::string_view name) {
  for (const EventMapEntry& entry : event_map) {
    if (entry.name == name)
      return std::vector<std::int32_t>(entry.types.begin(), entry.types.end());
  }
  return scanDottedNumbers(name);
}

}  // namespace pemmit
