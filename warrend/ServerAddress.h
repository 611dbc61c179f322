#pragma once

#include <string_view>

namespace warrend {

// The address of a VPN server as the IPsec service may store it: a host name or an IP
// address, nothing else. It ends up in the network preferences and in the IPsec
// client's per-server configuration, where a line end or another control character
// would start settings of its own.
class ServerAddress {
 public:
  // Host names are at most 253 characters (one final dot allowed) of dot-separated
  // labels of 1 to 63 letters, digits and hyphens, no label starting or ending with a
  // hyphen; IP addresses are IPv4 dotted quads or IPv6 text forms.
  static bool isValid(std::string_view address);

 private:
  static bool isIpAddress(std::string_view address);
  static bool isHostName(std::string_view address);
};

}  // namespace warrend
