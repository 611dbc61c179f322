/*
 * Checks MessageEquality as used by the generated == and hashValue. Has-flags, values, list order
 * and length, nested messages and unknown fields all count, while text compares by canonical
 * equivalence and equal messages must hash alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit_fixture.pb.h"
#include "msgkit/MessageEquality.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;

TEST(MessageEqualityTest, ComparesHasFlagsValuesListsAndUnknownFieldsAndAgreesWithTheHash) {
  const auto leaf = [](std::string name) {
    return Leaf::getBuilder().setName(std::move(name)).build();
  };
  struct Case {
    const char* name;
    Kinds lhs;
    Kinds rhs;
    bool equal;
  };
  // Text fields compare by canonical Unicode equivalence, so composed é equals e with a combining
  // accent, but bytes fields compare raw and the same pair differs; 0.0 and -0.0 count as equal.
  const Case cases[] = {
      {"both empty", Kinds(), Kinds(), true},
      {"a default value set against unset", Kinds::getBuilder().setInt32Field(0).build(), Kinds(),
       false},
      {"canonically equivalent texts", Kinds::getBuilder().setText("\xC3\xA9").build(),
       Kinds::getBuilder().setText("e\xCC\x81").build(), true},
      {"the same bytes in other code points", Kinds::getBuilder().setBlob("\xC3\xA9").build(),
       Kinds::getBuilder().setBlob("e\xCC\x81").build(), false},
      {"text that is no UTF-8 equals only itself", Kinds::getBuilder().setText("\xFF").build(),
       Kinds::getBuilder().setText("\xFE").build(), false},
      {"zero and negative zero", Kinds::getBuilder().setDoubleField(0.0).build(),
       Kinds::getBuilder().setDoubleField(-0.0).build(), true},
      {"list order", Kinds::getBuilder().setNumbers({1, 2}).build(),
       Kinds::getBuilder().setNumbers({2, 1}).build(), false},
      {"list length", Kinds::getBuilder().setLeaves({leaf("a")}).build(),
       Kinds::getBuilder().setLeaves({leaf("a"), leaf("a")}).build(), false},
      {"nested messages", Kinds::getBuilder().setLeaf(leaf("\xC3\xA9")).build(),
       Kinds::getBuilder().setLeaf(leaf("e\xCC\x81")).build(), true},
      {"an empty nested message against none", Kinds::getBuilder().setLeaf(Leaf()).build(), Kinds(),
       false},
      {"unknown fields", Kinds::parseFrom(fromHex("F8 07 01")),
       Kinds::parseFrom(fromHex("F8 07 02")), false},
  };
  for (const Case& c : cases) {
    // Both operand orders are checked because equality must be symmetric; the hash is checked only
    // for equal pairs, since unequal messages may share a hash.
    EXPECT_EQ(c.lhs == c.rhs, c.equal) << c.name;
    EXPECT_EQ(c.rhs == c.lhs, c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(c.lhs.hashValue(), c.rhs.hashValue()) << c.name;
    }
  }
}

TEST(MessageEqualityTest, AMessageEqualsItselfEvenWhenItsValuesDoNot) {
  const Kinds nan =
      Kinds::getBuilder().setDoubleField(std::numeric_limits<double>::quiet_NaN()).build();
  EXPECT_TRUE(MessageEquality::equals(nan, nan));
  // equals on the same object returns true despite the NaN, while a copy holding the same NaN
  // compares unequal, so identity is checked before values are compared.
  EXPECT_FALSE(MessageEquality::equals(nan, Kinds(nan)));
}

}  // namespace
}  // namespace msgkit::fixture
