#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "msgkit/Error.h"
#include "msgkit/tests/WireBytes.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto::testing {

// What the writer puts out for one message, and the size it announces beforehand.
struct Encoded {
  std::string hex;
  std::int32_t size;
};

template <class M>
Encoded encoded(const M& message) {
  return {msgkit::testing::writtenHex(message), message.serializedSize()};
}

// One wire example: the message that `encode` makes is written as `hex`.
struct WireCase {
  const char* name;
  std::function<Encoded()> encode;
  const char* hex;
};

// Checks each example's bytes and that its serialized size counts exactly those bytes.
inline void expectWritten(std::initializer_list<WireCase> cases) {
  for (const WireCase& c : cases) {
    const Encoded out = c.encode();
    EXPECT_EQ(out.hex, c.hex) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(out.size), msgkit::testing::fromHex(c.hex).size()) << c.name;
  }
}

// A client identity with the VPN name `vpnName`.
inline Hlidentity named(const char* vpnName) {
  return Hlidentity::getBuilder().setVpnName(vpnName).build();
}

// The message of type M read from the bytes spelled `hex`.
template <class M>
M read(std::string_view hex) {
  return M::parseFrom(msgkit::testing::fromHex(hex));
}

// What a message read from `hex` writes again.
template <class M>
std::string rewritten(std::string_view hex) {
  return msgkit::testing::writtenHex(read<M>(hex));
}

// The text of the family's error that `run` throws; "no error" when it returns.
inline std::string errorText(const std::function<void()>& run) {
  try {
    run();
  } catch (const msgkit::Error& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace Com::Korvel::Vpn::Common::Proto::testing
