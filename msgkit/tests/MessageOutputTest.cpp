/*
 * Tests writing messages. serializedSize must equal the bytes writeTo emits, even after a nested
 * builder is edited between builds. A stream that refuses bytes makes the write throw writeFailed.
 * Delimited writes read back equal, unknown fields included.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/MessageOutput.h"
#include "schemas/testing/BuilderMessages.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;

TEST(MessageOutputTest, SizeMatchesTheBytesWrittenAndFollowsEveryChange) {
  auto builder = Kinds::getBuilder().setText("abc").setLeaf(Leaf::getBuilder().setCount(1).build());
  const Kinds first = builder.build();
  EXPECT_EQ(static_cast<std::size_t>(first.serializedSize()),
            schemas::testing::written(first).size());
  // Editing the nested builder after a build must change the next build's size. A size cached from
  // the first build would no longer match the bytes written.
  builder.getLeafBuilder().setName("a longer name");
  const Kinds second = builder.build();
  EXPECT_EQ(static_cast<std::size_t>(second.serializedSize()),
            schemas::testing::written(second).size());
  EXPECT_EQ(Kinds::parseFrom(schemas::testing::written(second)), second);
}

TEST(MessageOutputTest, AStreamThatRefusesBytesFailsTheWrite) {
  const Kinds message = Kinds::getBuilder().setText("more than four bytes").build();
  std::uint8_t buffer[4];
  // Four bytes cannot hold the message, so the coded stream runs out partway through.
  google::protobuf::io::ArrayOutputStream array(buffer, sizeof buffer);
  google::protobuf::io::CodedOutputStream coded(&array);
  try {
    message.writeTo(coded);
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::writeFailed);
  }
}

TEST(MessageOutputTest, DelimitedWritesReadBackWithTheirUnknownFields) {
  const Kinds withUnknown = Kinds::parseFrom(fromHex("58 01 F8 07 02"));
  std::stringstream stream;
  withUnknown.writeDelimitedTo(stream);
  Kinds().writeDelimitedTo(stream);
  // The comparison includes the unknown field, so it must survive the delimited write and the read
  // back.
  EXPECT_EQ(Kinds::parseArrayDelimitedFrom(stream), (std::vector<Kinds>{withUnknown, Kinds()}));
}

}  // namespace
}  // namespace msgkit::fixture
