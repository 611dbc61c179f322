#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit identifier as a value: installation and hardware identifiers are handed
// around as these, so their text form is always the canonical one.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Reads the 8-4-4-4-12 form in either letter case; nothing for anything else.
  static std::optional<Uuid> fromString(std::string_view text);
  // Reads exactly 32 hexadecimal digits in either letter case, without hyphens (the form
  // of the system's machine id); nothing for anything else.
  static std::optional<Uuid> fromHexDigits(std::string_view digits);
  // A version 4 UUID from the system's secure random source; nothing when it fails.
  static std::optional<Uuid> random();

  const Bytes& bytes() const { return bytes_; }
  // 36 characters: upper-case hexadecimal digits in the groups 8-4-4-4-12.
  std::string uuidString() const;

  bool operator==(const Uuid&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace platform
