#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/MessageInput.h"
#include "msgkit/tests/WireBytes.h"

namespace msgkit::fixture {
namespace {

using msgkit::testing::fromHex;

TEST(MessageInputTest, DelimitedRecordsAreReadExactlyOneAtATime) {
  std::istringstream stream(fromHex("02 72 00 00 03 90 01 05"));
  Kinds first;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), first));
  EXPECT_TRUE(first.hasText());
  Kinds empty;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), empty));
  EXPECT_EQ(empty, Kinds());
  Kinds third;
  ASSERT_TRUE(MessageInput::parseDelimited(stream, ExtensionRegistry(), third));
  EXPECT_EQ(third.numbers(0), 5);
  Kinds none;
  EXPECT_FALSE(MessageInput::parseDelimited(stream, ExtensionRegistry(), none));
}

TEST(MessageInputTest, ARecordCutShortFails) {
  for (const char* hex : {"80", "05 72 01", "FF FF FF FF FF FF FF FF FF FF 01"}) {
    std::istringstream stream(fromHex(hex));
    Kinds message;
    EXPECT_THROW(MessageInput::parseDelimited(stream, ExtensionRegistry(), message), Error) << hex;
  }
}

TEST(MessageInputTest, StreamsAreReadFromTheirCurrentPositionAndCodedStreamsToTheirLimit) {
  std::istringstream stream(fromHex("FF FF 58 01"));
  stream.seekg(2);
  EXPECT_TRUE(Kinds::parseFrom(stream).boolField());

  const std::string bytes = fromHex("58 01 72 01 61");
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  coded.PushLimit(2);
  const Kinds limited = Kinds::parseFrom(coded);
  EXPECT_TRUE(limited.boolField());
  EXPECT_FALSE(limited.hasText());
}

TEST(MessageInputTest, AMissingRequiredFieldFailsTheParse) {
  EXPECT_THROW(Strict::parseFrom(""), Error);
  EXPECT_THROW(Holder::parseFrom(fromHex("0A 00")), Error);
  EXPECT_EQ(Strict::parseFrom(fromHex("08 01")).value(), 1);
}

}  // namespace
}  // namespace msgkit::fixture
