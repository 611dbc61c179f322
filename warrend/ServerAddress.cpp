/*
 * Accepts an address when inet_pton parses it as IPv4 or IPv6 text, or else when it splits on dots
 * into labels that all pass isLabel.
 */
#include "warrend/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace warrend {
namespace {

constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
// INET6_ADDRSTRLEN counts the terminating zero.
constexpr std::size_t kMaxIpTextLength = INET6_ADDRSTRLEN - 1;

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// For example, "vpn-1" passes, while "-vpn", "vpn-" and "" fail.
bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!isLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

bool ServerAddress::isValid(std::string_view address) {
  return isIpAddress(address) || isHostName(address);
}

bool ServerAddress::isIpAddress(std::string_view address) {
  if (address.empty() || address.size() > kMaxIpTextLength) return false;
  // inet_pton reads up to a terminating zero, so an embedded one must not cut the text.
  if (address.find('\0') != std::string_view::npos) return false;
  const std::string text(address);
  // An in6_addr is large enough to receive the result of either address family.
  in6_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

bool ServerAddress::isHostName(std::string_view address) {
  // Only one final dot is dropped, so "host.." keeps an empty last label, which isLabel rejects.
  if (address.ends_with('.')) address.remove_suffix(1);
  if (address.empty() || address.size() > kMaxHostNameLength) return false;
  // For "a.b", the label "a" is checked and cut off, then "b" is checked; find gives npos there
  // and the loop ends.
  for (;;) {
    const std::size_t dot = address.find('.');
    if (!isLabel(address.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    address.remove_prefix(dot + 1);
  }
}

}  // namespace warrend
