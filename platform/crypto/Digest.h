#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {

// Digests as raw bytes (20 for SHA-1, 32 for SHA-256). Nothing when OpenSSL fails, so a
// failure never passes for a digest.
std::optional<std::string> sha1(std::string_view data);
std::optional<std::string> sha256(std::string_view data);
// The SHA-256 of the parts one after the other, as if they were one text.
std::optional<std::string> sha256(std::initializer_list<std::string_view> parts);

// The SHA-256 as 64 lower-case hexadecimal digits.
std::optional<std::string> sha256Hex(std::string_view data);

}  // namespace platform::crypto
