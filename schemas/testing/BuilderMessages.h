#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "msgkit/Error.h"
#include "msgkit/MessageHash.h"
#include "schemas/testing/WireHex.h"

// Wire tables for the builder-style message families (msgkit). Their users reach msgkit
// through their schema library, or through the shared library that carries it.
namespace schemas::testing {

// What the message's own writer puts on a coded output stream.
template <class M>
std::string written(const M& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    message.writeTo(coded);
  }
  return out;
}

template <class M>
std::string writtenHex(const M& message) {
  return toHex(written(message));
}

// What the writer puts out for one message, and the size it announces beforehand.
struct Encoded {
  std::string hex;
  std::int32_t size;
};

template <class M>
Encoded encoded(const M& message) {
  return {writtenHex(message), message.serializedSize()};
}

// The message's bytes in hexadecimal, after checking that the size it announces matches them.
template <class M>
std::string encodedHex(const M& message) {
  const std::string bytes = written(message);
  EXPECT_EQ(static_cast<std::size_t>(message.serializedSize()), bytes.size());
  return toHex(bytes);
}

// One row of a writer table: the message that `encode` makes is written as `hex`.
struct WireCase {
  const char* name;
  std::function<Encoded()> encode;
  const char* hex;
};

// Checks each row's bytes and that its serialized size counts exactly those bytes.
inline void expectWritten(std::span<const WireCase> cases) {
  for (const WireCase& c : cases) {
    const Encoded out = c.encode();
    EXPECT_EQ(out.hex, c.hex) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(out.size), fromHex(c.hex).size()) << c.name;
  }
}

inline void expectWritten(std::initializer_list<WireCase> cases) {
  expectWritten(std::span<const WireCase>(cases.begin(), cases.size()));
}

// One row of a reader table: the input, checks on the parsed message that answer what
// it writes again, and the bytes expected then.
struct ReadCase {
  const char* name;
  const char* input;
  std::function<std::string(const std::string& bytes)> parseAndRewrite;
  const char* rewritten;
};

inline void expectReads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parseAndRewrite(fromHex(c.input)), c.rewritten);
  }
}

// The message of type M read from the bytes spelled `hex`.
template <class M>
M parsedHex(std::string_view hex) {
  return M::parseFrom(fromHex(hex));
}

// What a message read from `hex` writes again.
template <class M>
std::string rewritten(std::string_view hex) {
  return writtenHex(parsedHex<M>(hex));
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

// The hash of a message with nothing set and no unknown fields is 217 plus this.
inline std::int64_t emptyUnknownHash() {
  return msgkit::MessageHash::unknownFieldsHash(google::protobuf::UnknownFieldSet());
}

}  // namespace schemas::testing
