/*
 * Exercises the generated builders of the fixture messages Kinds, Leaf, Branch and Holder through
 * their public operations. build hands back an independent copy, setters and list setters replace
 * values, and clear and clear<Field> reset them. Nested builders from get<Field>Builder stay tied
 * to their parent's field, and generic MessageBuilder access reaches the same result object. Wire
 * input comes from hex strings through fromHex, and failures surface as msgkit Error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/GeneratedBuilder.h"
#include "msgkit/MessageBuilder.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;

Leaf leafNamed(std::string name) { return Leaf::getBuilder().setName(std::move(name)).build(); }

TEST(GeneratedBuilderTest, BuiltMessagesAreCopiesThatLaterChangesDoNotReach) {
  auto builder = Kinds::getBuilder().setText("a");
  // Changing the builder after build leaves built untouched, which shows build returns a copy
  // rather than a view of the builder's message.
  const Kinds built = builder.build();
  builder.setText("b").setLeaf(leafNamed("x"));
  EXPECT_EQ(built.text(), "a");
  EXPECT_FALSE(built.hasLeaf());

  auto clone = builder.clone();
  clone.setText("c");
  EXPECT_EQ(builder.text(), "b");

  builder.clear();
  EXPECT_FALSE(builder.hasText());
  EXPECT_FALSE(builder.hasLeaf());
}

TEST(GeneratedBuilderTest, SettersReplaceClearersResetAndListsAreReplacedWhole) {
  auto builder = Kinds::getBuilder()
                     .setInt32Field(0)
                     .setLevel(HIGH_VALUE)
                     .setNumbers({1, 2})
                     .setLevels({LOW, IsWAN})
                     .setLeaves({leafNamed("a")});
  // Setting 0 still raises the has-flag, so has<Field> tracks assignment, not the value.
  EXPECT_TRUE(builder.hasInt32Field());  // a default value still counts as set
  // setNumbers({3}) replaces both earlier numbers instead of appending to them, as the size of 1
  // below confirms.
  builder.setNumbers({3}).clearLevel().clearLevels();
  const Kinds built = builder.build();
  EXPECT_EQ(built.numbers().size(), 1);
  EXPECT_EQ(built.numbers(0), 3);
  EXPECT_FALSE(built.hasLevel());
  EXPECT_EQ(built.level(), LOW);  // the first case is the default
  EXPECT_TRUE(built.levels().empty());
  EXPECT_EQ(built.leaves(0).name(), "a");
}

TEST(GeneratedBuilderTest, MergingItsOwnMessageDoublesListsAndKeepsValues) {
  auto builder = Kinds::getBuilder().setText("t").setNumbers({1, 2}).setLeaf(leafNamed("x"));
  // Merging the builder's own message appends each list to itself, so {1, 2} becomes four entries,
  // while scalar and message fields keep their values.
  builder.mergeFrom(builder.getMessage());
  EXPECT_EQ(builder.text(), "t");
  EXPECT_EQ(builder.numbers().size(), 4);
  EXPECT_EQ(builder.leaf().name(), "x");

  builder.mergeLeaf(builder.leaf());
  EXPECT_EQ(builder.leaf().name(), "x");
}

TEST(GeneratedBuilderTest, NestedBuildersEditTheirParentsFieldsAtEveryDepth) {
  auto builder = Kinds::getBuilder();
  Leaf::Builder& leaf = builder.getBranchBuilder().getLeafBuilder();
  // Repeated get<Field>Builder calls return the same nested builder object, so references taken
  // earlier stay meaningful, and editing the deepest one raises the has-flags up the chain.
  EXPECT_EQ(&builder.getBranchBuilder().getLeafBuilder(), &leaf);
  leaf.setName("deep");
  EXPECT_TRUE(builder.hasBranch());
  EXPECT_EQ(builder.build().branch().leaf().name(), "deep");

  // Clearing the field detaches its nested builder; the next one starts empty.
  auto other = Kinds::getBuilder();
  other.getLeafBuilder().setName("a");
  other.clearLeaf();
  EXPECT_FALSE(other.hasLeaf());
  EXPECT_FALSE(other.getLeafBuilder().hasName());
}

TEST(GeneratedBuilderTest, AClearedFieldsNestedBuilderStaysUsableOnItsOwn) {
  auto builder = Kinds::getBuilder();
  Branch::Builder& branch = builder.getBranchBuilder();
  Leaf::Builder& leaf = branch.getLeafBuilder();
  leaf.setName("kept");
  builder.clearBranch();
  EXPECT_FALSE(builder.hasBranch());

  // Both keep what the field held and take further changes, which no longer reach
  // the parent.
  branch.getLeafBuilder().setCount(2);
  leaf.setName("later");
  EXPECT_EQ(branch.build().leaf().name(), "later");
  EXPECT_EQ(branch.build().leaf().count(), 2);
  EXPECT_EQ(&branch.getLeafBuilder(), &leaf);
  EXPECT_FALSE(builder.hasBranch());
  EXPECT_EQ(builder.build(), Kinds());

  // The field's next nested builder is a new one over a new message.
  Branch::Builder& next = builder.getBranchBuilder();
  EXPECT_NE(&next, &branch);
  EXPECT_FALSE(next.hasLeaf());
  next.getLeafBuilder().setName("new");
  EXPECT_EQ(builder.build().branch().leaf().name(), "new");
  // leaf still reads later after next's leaf was named new, so the detached tree and the field's
  // new tree share no message.
  EXPECT_EQ(leaf.getMessage().name(), "later");
}

TEST(GeneratedBuilderTest, AssigningToABuilderKeepsItsNestedBuildersAtEveryDepthAttached) {
  auto builder = Kinds::getBuilder();
  Leaf::Builder& leaf = builder.getBranchBuilder().getLeafBuilder();
  {
    auto other = Kinds::getBuilder().setText("other");
    other.getBranchBuilder().getLeafBuilder().setCount(1);
    // Move-assigning replaces builder's contents with other's, yet the leaf reference taken
    // earlier stays wired into builder: its later setName shows up in the built message next to
    // the count of 1 from other.
    builder = std::move(other);
  }
  EXPECT_EQ(builder.text(), "other");
  EXPECT_EQ(builder.branch().leaf().count(), 1);
  leaf.setName("after");
  EXPECT_EQ(builder.build().branch().leaf().name(), "after");
  EXPECT_EQ(builder.build().branch().leaf().count(), 1);
}

TEST(GeneratedBuilderTest, ClassBuilderIsANewBuilderTypedAsTheGenericOne) {
  const std::unique_ptr<MessageBuilder> generic = Kinds::classBuilder();
  // classBuilder returns a generic MessageBuilder whose dynamic type is the concrete
  // Kinds::Builder, and it holds a default Kinds.
  ASSERT_NE(dynamic_cast<Kinds::Builder*>(generic.get()), nullptr);
  EXPECT_EQ(generic->internalGetResult().GetDescriptor(), Kinds::descriptor());
  EXPECT_EQ(static_cast<const Kinds&>(generic->internalGetResult()), Kinds());
  EXPECT_NE(Kinds::classBuilder(), generic);  // a new one each time

  // Generic code fills it through the result it answers.
  const std::string bytes = fromHex("72 01 6E F8 07 01");
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  // Parsing through the generic interface fills the typed builder's message: one value lands in
  // text, and one the schema does not declare is kept among the unknown fields.
  generic->mergeFrom(input);
  EXPECT_EQ(generic->unknownFields().field_count(), 1);
  auto& typed = static_cast<Kinds::Builder&>(*generic);
  EXPECT_EQ(typed.text(), "n");
  EXPECT_EQ(&generic->internalGetResult(), &typed.getMessage());  // the result itself

  generic->clear();
  EXPECT_EQ(typed.build(), Kinds());

  // A nested builder's result is its parent's field.
  MessageBuilder& leaf = typed.getLeafBuilder();
  EXPECT_EQ(&leaf.internalGetResult(), &typed.getMessage().leaf());
}

TEST(GeneratedBuilderTest, NestedBuildersStayAttachedAcrossAClear) {
  auto builder = Kinds::getBuilder();
  Leaf::Builder& leaf = builder.getLeafBuilder();
  leaf.setName("before");
  // clear resets the message but keeps the nested builder attached, unlike clearLeaf, which
  // detaches it.
  builder.clear();
  EXPECT_FALSE(builder.hasLeaf());
  EXPECT_FALSE(leaf.hasName());  // it shows the cleared field
  leaf.mergeFrom(Leaf());
  EXPECT_FALSE(builder.hasLeaf());  // merging nothing changes nothing
  leaf.setCount(2);
  // Only an actual change through the nested builder raises the parent's has-flag: setCount(2)
  // does, while the empty merge above did not.
  EXPECT_TRUE(builder.hasLeaf());
  EXPECT_EQ(builder.leaf().count(), 2);
}

TEST(GeneratedBuilderTest, MergeFromAStreamIsAllOrNothing) {
  auto builder = Kinds::getBuilder().setText("kept").setNumbers({1});
  const std::string good = fromHex("90 01 02 72 01 6E 58 01");
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(good.data()),
                                               static_cast<int>(good.size()));
  builder.mergeFrom(input);
  EXPECT_EQ(builder.text(), "n");
  EXPECT_EQ(builder.numbers().size(), 2);
  EXPECT_TRUE(builder.boolField());

  const Kinds before = builder.build();
  const std::string truncated = fromHex("90 01 03 72 05 6E");
  google::protobuf::io::CodedInputStream bad(
      reinterpret_cast<const std::uint8_t*>(truncated.data()), static_cast<int>(truncated.size()));
  // The truncated input throws Error and the builder still builds the same message as before, so
  // no part of a failed parse is applied.
  EXPECT_THROW(builder.mergeFrom(bad), Error);
  EXPECT_EQ(builder.build(), before);
}

TEST(GeneratedBuilderTest, UnknownFieldsCanBeReplacedAndMerged) {
  const Kinds withUnknown = Kinds::parseFrom(fromHex("F8 07 01"));
  auto builder = Kinds::getBuilder().setText("t");
  builder.setUnknownFields(withUnknown.unknown_fields());
  // Merging the builder's unknown fields into themselves doubles them from one to two; setting an
  // empty set then removes them all.
  builder.mergeUnknownFields(builder.unknownFields());
  EXPECT_EQ(builder.unknownFields().field_count(), 2);
  builder.setUnknownFields(google::protobuf::UnknownFieldSet());
  EXPECT_TRUE(builder.unknownFields().empty());
}

TEST(GeneratedBuilderTest, BuildChecksRequiredFieldsAndBuildPartialDoesNot) {
  auto builder = Holder::getBuilder();
  // Just opening the nested builder marks strict as present while its value stays unset, which
  // leaves the message uninitialized.
  builder.getStrictBuilder();
  EXPECT_FALSE(builder.isInitialized());
  EXPECT_NO_THROW(builder.buildPartial());
  try {
    // build throws an Error of kind uninitialized, whereas buildPartial returns the message
    // without checking.
    builder.build();
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::uninitialized);
    EXPECT_STREQ(error.what(), "Uninitialized Message");
  }
  builder.getStrictBuilder().setValue(1);
  EXPECT_NO_THROW(builder.build());
}

}  // namespace
}  // namespace msgkit::fixture
