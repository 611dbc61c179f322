#pragma once

#include <string>
#include <string_view>

namespace msgkit {

// Text equality as the family compares strings: two texts are equal when they are
// canonically equivalent, that is, equal after Unicode canonical normalisation (a
// precomposed "é" equals "e" followed by the combining acute accent). Hashes taken of
// `normalized` agree with `equivalent`.
class CanonicalText {
 public:
  // The NFC form of valid UTF-8. Wire strings are not checked for UTF-8, so bytes that
  // are not valid UTF-8 are returned unchanged: they equal only themselves.
  static std::string normalized(std::string_view text);

  static bool equivalent(std::string_view lhs, std::string_view rhs);
};

}  // namespace msgkit
