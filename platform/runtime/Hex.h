#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Two hexadecimal digits per byte, in order, lower case ("0a1f").
std::string hexLower(std::string_view bytes);
// The same in upper case ("0A1F").
std::string hexUpper(std::string_view bytes);

// The bytes written as pairs of hexadecimal digits in either case; nothing for an odd
// number of digits or any other character (no spaces, no "0x"). An empty text is no bytes.
std::optional<std::string> bytesFromHex(std::string_view text);

}  // namespace platform
