#pragma once

#include <array>
#include <cstdint>

namespace pemmit {

// The client address that every send stamps on its records: an IPv4 or an IPv6
// address in network byte order, or neither.
struct ConnectionAddress {
  std::array<std::uint8_t, 4> connection_ip{};
  bool connection_ip_set = false;
  std::array<std::uint8_t, 16> connection_ip6{};
  bool connection_ip6_set = false;

  // Forgets the address, then takes `text` when it is a dotted IPv4 address or else an
  // IPv6 address. Null or any other text leaves no address.
  void assign(const char* text);
};

}  // namespace pemmit
