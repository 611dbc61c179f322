#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace msgkit {

// The standard base64 alphabet with padding (RFC 4648, no line breaks), as byte
// fields travel in the JSON dictionary form.
class Base64 {
 public:
  static std::string encode(std::string_view bytes);
  // Nothing when `text` is not well-formed base64 (wrong length, a character outside
  // the alphabet, padding anywhere but at the end).
  static std::optional<std::string> decode(std::string_view text);
};

}  // namespace msgkit
