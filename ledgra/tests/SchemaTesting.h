#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "id_korvel_server2.pb.h"
#include "msgkit/MessageHash.h"
#include "msgkit/tests/WireBytes.h"

// Helpers for the tables of wire examples in the account schema's tests.
namespace ledgra::testing {

using msgkit::testing::fromHex;
using msgkit::testing::toHex;
using msgkit::testing::writtenHex;

// One row of a writer table: the message a row builds and the bytes it must write.
struct WriteCase {
  const char* name;
  std::function<std::string()> hexAndSizeOf;  // from `encoded`
  const char* hex;
};

// What the message writes, followed by " / " and its serialized size, so that one
// comparison checks that both agree with the row.
template <class M>
std::string encoded(const M& message) {
  return writtenHex(message) + " / " + std::to_string(message.serializedSize());
}

inline std::string expectedEncoding(std::string_view hex) {
  return std::string(hex) + " / " + std::to_string(fromHex(hex).size());
}

template <std::size_t N>
void expectWrites(const WriteCase (&cases)[N]) {
  for (const WriteCase& c : cases) EXPECT_EQ(c.hexAndSizeOf(), expectedEncoding(c.hex)) << c.name;
}

// One row of a reader table: the input, checks on the parsed message that answer what
// it writes again, and the bytes expected then.
struct ReadCase {
  const char* name;
  const char* input;
  std::function<std::string(const std::string& bytes)> parseAndRewrite;
  const char* rewritten;
};

template <std::size_t N>
void expectReads(const ReadCase (&cases)[N]) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parseAndRewrite(fromHex(c.input)), c.rewritten);
  }
}

template <class M>
M parsedHex(std::string_view hex) {
  return M::parseFrom(fromHex(hex));
}

// The hash of a message with nothing set and no unknown fields is 217 plus this.
inline std::int64_t emptyUnknownHash() {
  return msgkit::MessageHash::unknownFieldsHash(google::protobuf::UnknownFieldSet());
}

}  // namespace ledgra::testing
