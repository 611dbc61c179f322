/*
 * Merging a message into itself replaces its singular fields with equal values and appends its
 * lists to themselves. A message counts as empty only with no field present and no unknown field.
 */
#include <gtest/gtest.h>

#include "kit_fixture.pb.h"
#include "msgkit/MessageMerge.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

TEST(MessageMergeTest, MergingAMessageIntoItselfDoublesItsListsOnly) {
  Kinds kinds = Kinds::getBuilder().setText("t").setNumbers({1}).build();
  MessageMerge::merge(kinds, kinds);
  EXPECT_EQ(kinds.text(), "t");
  EXPECT_EQ(kinds.numbers().size(), 2);
}

TEST(MessageMergeTest, OnlyAMessageWithoutFieldsAndUnknownFieldsIsEmpty) {
  EXPECT_TRUE(MessageMerge::isEmpty(Kinds()));
  // A field explicitly set to its default value, here false, still makes the message non-empty.
  EXPECT_FALSE(MessageMerge::isEmpty(Kinds::getBuilder().setBoolField(false).build()));
  EXPECT_FALSE(MessageMerge::isEmpty(Kinds::parseFrom(schemas::testing::fromHex("F8 07 01"))));
}

}  // namespace
}  // namespace msgkit::fixture
