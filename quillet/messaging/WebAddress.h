#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::messaging {

// The parts of an absolute URL, as written (nothing decoded, dot segments kept).
struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Nothing unless `text` is an absolute URL of printable ASCII with a scheme and a host.
  static std::optional<WebAddress> parse(std::string_view text);
};

// `text` with every byte outside the unreserved set (letters, digits, "-._~") written as
// "%XX", as a query key or value must be.
std::string percentEncodeQueryComponent(std::string_view text);

}  // namespace quillet::messaging
