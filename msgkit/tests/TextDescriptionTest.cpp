/*
 * Tests the one-line-per-field text form. Each line starts with the indent, a space and the field
 * name. Scalars are followed by a space, and text is printed unquoted. Bytes show only their
 * length, and the token shows only <redacted>. Enumerations appear as a dot and a lower-camel case
 * name. Lists give one indexed line per element, and nested messages give an indented brace block.
 * Fields come in number order, then unknown fields by number and wire type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kit_fixture.pb.h"
#include "msgkit/TextDescription.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;

Leaf leaf(std::string name) { return Leaf::getBuilder().setName(std::move(name)).build(); }

TEST(TextDescriptionTest, EachFieldKindHasItsLineForm) {
  struct Case {
    // A factory, so that each case gets a fresh builder, which the loop then builds.
    std::function<Kinds::Builder()> build;
    const char* expected;
  };
  // Enumeration names are lower-cased into camel case with a leading dot: HIGH_VALUE becomes
  // .highValue and IsWAN becomes .isWan. Lines for enumerations and list elements carry no
  // trailing space before the newline.
  const Case cases[] = {
      {[] { return Kinds::getBuilder().setInt32Field(-1); }, " int32Field: -1 \n"},
      {[] { return Kinds::getBuilder().setUint64Field(std::numeric_limits<std::uint64_t>::max()); },
       " uint64Field: 18446744073709551615 \n"},
      {[] { return Kinds::getBuilder().setSint64Field(-90); }, " sint64Field: -90 \n"},
      {[] { return Kinds::getBuilder().setFixed32Field(7); }, " fixed32Field: 7 \n"},
      {[] { return Kinds::getBuilder().setBoolField(false); }, " boolField: false \n"},
      {[] { return Kinds::getBuilder().setFloatField(1.5f); }, " floatField: 1.5 \n"},
      {[] { return Kinds::getBuilder().setDoubleField(12.5); }, " doubleField: 12.5 \n"},
      {[] { return Kinds::getBuilder().setText("as is, \"unquoted\""); },
       " text: as is, \"unquoted\" \n"},
      {[] { return Kinds::getBuilder().setBlob(std::string(3, '\0')); }, " blob: 3 bytes \n"},
      {[] { return Kinds::getBuilder().setLevel(HIGH_VALUE); }, " level: .highValue\n"},
      {[] { return Kinds::getBuilder().setLevel(IsWAN); }, " level: .isWan\n"},
      {[] { return Kinds::getBuilder().setToken("s3cret"); }, " token: <redacted> \n"},
      {[] { return Kinds::getBuilder().setLeaf(Leaf()); }, " leaf {\n }\n"},
      {[] { return Kinds::getBuilder().setLeaf(leaf("x")); }, " leaf {\n   name: x \n }\n"},
      {[] {
         return Kinds::getBuilder().setNumbers({80, 443});
       },
       " numbers[0]: 80\n numbers[1]: 443\n"},
      {[] {
         return Kinds::getBuilder().setLevels({LOW, IsWAN});
       },
       " levels[0]: .low\n levels[1]: .isWan\n"},
      {[] {
         // Each list element's closing brace stands at the start of its line, unlike the indented
         // brace of a singular nested message.
         return Kinds::getBuilder().setLeaves({leaf("a"), Leaf()});
       },
       " leaves[0] {\n   name: a \n}\n leaves[1] {\n}\n"},
      {[] {
         auto builder = Kinds::getBuilder();
         builder.getBranchBuilder().getLeafBuilder().setCount(3);
         return builder;
       },
       " branch {\n   leaf {\n     count: 3 \n   }\n }\n"},
  };
  // An empty indent still leaves the single space that precedes every field name.
  for (const Case& c : cases) EXPECT_EQ(c.build().build().getDescription(""), c.expected);
}

TEST(TextDescriptionTest, FieldsComeInNumberOrderWithTheIndentAndUnknownFieldsLast) {
  const Kinds kinds = Kinds::getBuilder().setText("t").setInt32Field(1).build();
  // int32Field comes first although it was set after text, because its field number is lower. The
  // indent prefixes every line.
  EXPECT_EQ(kinds.getDescription("--"), "-- int32Field: 1 \n-- text: t \n");

  // Unknown fields: varint, fixed64, length-delimited (by length only), fixed32, group.
  const Kinds unknown = Kinds::parseFrom(
      fromHex("58 01 F8 07 05 F9 07 01 00 00 00 00 00 00 00 FA 07 02 61 62 FD 07 0A 00 00 00 "
              "FB 07 08 01 FC 07"));
  // Unknown varints print in decimal. fixed64 and fixed32 print as hexadecimal padded to 16 and 8
  // digits, length-delimited values by length only, and a group as a brace block of its own
  // fields.
  EXPECT_EQ(unknown.getDescription(""),
            " boolField: true \n"
            " 127: 5\n"
            " 127: 0x0000000000000001\n"
            " 127: 2 bytes\n"
            " 127: 0x0000000a\n"
            " 127 {\n   1: 1\n }\n");
}

}  // namespace
}  // namespace msgkit::fixture
