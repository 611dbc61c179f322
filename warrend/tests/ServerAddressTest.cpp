/*
 * Checks ServerAddress::isValid on host names and IPv4 and IPv6 literals, and on inputs carrying
 * whitespace, control or non-ASCII characters, path parts or malformed labels.
 */
#include <gtest/gtest.h>

#include <string>

#include "warrend/ServerAddress.h"

namespace warrend {
namespace {

using namespace std::string_literals;

// Four labels, the last of `last` letters: 253 characters with a last label of 61.
std::string labels(std::size_t last) {
  // Three 63-letter labels and three dots make 192 characters, so last = 61 gives 253 and 62 goes
  // one over.
  return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(last, 'd');
}

// The case with the s suffix keeps its embedded NUL, which a plain literal would cut off.
TEST(ServerAddressTest, OnlyHostNamesAndIpAddressesAreAccepted) {
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"198.51.100.7", true},
      {"2001:db8::1", true},
      {"::ffff:192.0.2.1", true},
      {"vpn-de-1.example.com", true},
      {"vpn.example.com.", true},
      {"localhost", true},
      {"A1", true},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {labels(61), true},
      {labels(62), false},
      {"", false},
      {".", false},
      {"vpn..example.com", false},
      {".example.com", false},
      {"-vpn.example.com", false},
      {"vpn-.example.com", false},
      {"vpn.example.com\nremote 203.0.113.9;", false},
      {"198.51.100.7\n", false},
      {"vpn.example.com\r", false},
      {"vpn\x01.example.com", false},
      {"vpn\x7f.example.com", false},
      {"198.51.100.7\0.evil"s, false},
      {"vpn example.com", false},
      {"vpn.example.com;", false},
      {"../../etc/passwd", false},
      {"vpn/example", false},
      {"vpn_1.example.com", false},
      {"bücher.example", false},
      {"[2001:db8::1]", false},
  };
  // The address is quoted in the failure message so trailing newlines and spaces show.
  for (const auto& [address, valid] : cases) {
    EXPECT_EQ(ServerAddress::isValid(address), valid) << '"' << address << '"';
  }
}

}  // namespace
}  // namespace warrend
