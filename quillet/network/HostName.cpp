/*
 * Accepts text as a host only if it has 1 to 253 characters and either parses as an IPv4 or IPv6
 * address or splits on dots into labels. Each label must have 1 to 63 ASCII letters, digits and
 * hyphens and must not start with a hyphen.
 */
#include "quillet/network/HostName.h"

#include <arpa/inet.h>

#include <string>

namespace quillet::network {
namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool isAddressLiteral(std::string_view text) {
  // The text is copied because inet_pton needs a NUL-terminated string; 16 bytes holds an IPv6
  // address.
  const std::string copy(text);
  unsigned char buffer[16];
  return inet_pton(AF_INET, copy.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-') return false;
  for (const char c : label) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength) return false;
  if (isAddressLiteral(text)) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // Empty labels are refused, so a leading, trailing or doubled dot, as in "a..b", fails.
    if (!isLabel(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace quillet::network
