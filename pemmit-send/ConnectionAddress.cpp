/*
 * Parses a text address into the byte arrays, trying IPv4 first, so each call leaves at most one
 * of the two flags set.
 */
#include "pemmit-send/ConnectionAddress.h"

#include <arpa/inet.h>

namespace pemmit {

void ConnectionAddress::assign(const char* text) {
  connection_ip_set = false;
  connection_ip6_set = false;
  if (text == nullptr) return;
  if (::inet_pton(AF_INET, text, connection_ip.data()) == 1) {
    connection_ip_set = true;
  } else if (::inet_pton(AF_INET6, text, connection_ip6.data()) == 1) {
    connection_ip6_set = true;
  }
}

}  // namespace pemmit
