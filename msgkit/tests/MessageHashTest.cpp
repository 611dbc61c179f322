/*
 * Checks message hashes against a fold written out by hand. The fold starts at 7 and, for each
 * present value in field-number order, multiplies by 31 and adds a term; the unknown fields' hash
 * is always the last step. Scalars add their std::hash, enumerations their number and nested
 * messages their own hashValue. Text is hashed in its canonical form, bytes as they are. Extension
 * ranges add their own hash at their place among the fields.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit_fixture.pb.h"
#include "msgkit/CanonicalText.h"
#include "msgkit/MessageHash.h"
#include "schemas/testing/WireHex.h"

namespace msgkit::fixture {
namespace {

template <typename T>
std::uint64_t h(const T& value) {
  // Widens std::hash's size_t so that each term enters the fold as the 64-bit value the hash adds.
  // T picks the hash, so an int32 term is hashed as an int32.
  return static_cast<std::uint64_t>(std::hash<T>{}(value));
}

// The fold of 7 and 31 over the terms and the unknown fields' hash, in unsigned
// arithmetic so that it wraps as the hash does.
std::int64_t fold(std::initializer_list<std::uint64_t> terms,
                  const google::protobuf::UnknownFieldSet& unknown = {}) {
  std::uint64_t acc = 7;
  for (const std::uint64_t term : terms) acc = acc * 31 + term;
  // This step is taken even with no terms, so fold({}) is 7 * 31 plus the empty set's hash, that
  // is 217 plus it.
  acc = acc * 31 + static_cast<std::uint64_t>(MessageHash::unknownFieldsHash(unknown));
  return static_cast<std::int64_t>(acc);
}

TEST(MessageHashTest, FoldsEachPresentValueInFieldNumberOrder) {
  const Leaf leaf = Leaf::getBuilder().setName("x").build();
  struct Case {
    const char* name;
    Kinds message;
    std::int64_t expected;
  };
  // Expected terms follow field numbers, not the order the builder set them: the numbers list's
  // term comes before the level list's 1 and 2, and the bool's term before the double's.
  const Case cases[] = {
      {"nothing", Kinds(), fold({})},
      {"integers at their width", Kinds::getBuilder().setInt32Field(-1).setUint64Field(5).build(),
       fold({h(std::int32_t{-1}), h(std::uint64_t{5})})},
      {"an enumeration adds its number", Kinds::getBuilder().setLevel(IsWAN).build(), fold({3})},
      {"each list element is a step",
       Kinds::getBuilder().setLevels({LOW, HIGH_VALUE}).setNumbers({9}).build(),
       fold({h(std::int32_t{9}), 1, 2})},
      {"text by its canonical form", Kinds::getBuilder().setText("e\xCC\x81").build(),
       fold({h(std::string("\xC3\xA9"))})},
      {"bytes as they are", Kinds::getBuilder().setBlob("e\xCC\x81").build(),
       fold({h(std::string("e\xCC\x81"))})},
      {"a nested message by its own hash", Kinds::getBuilder().setLeaf(leaf).build(),
       fold({static_cast<std::uint64_t>(leaf.hashValue())})},
      {"floating point", Kinds::getBuilder().setDoubleField(0.5).setBoolField(true).build(),
       fold({h(true), h(0.5)})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message.hashValue(), c.expected) << c.name;

  const Kinds unknown = Kinds::parseFrom(schemas::testing::fromHex("F8 07 01"));
  EXPECT_EQ(unknown.hashValue(), fold({}, unknown.unknown_fields()));
  // A field the schema does not declare still changes the hash, even with no declared field set.
  EXPECT_NE(unknown.hashValue(), Kinds().hashValue());
}

TEST(MessageHashTest, EachExtensionRangeIsAStepAtItsPlace) {
  const auto ranges = [] {
    std::vector<std::uint64_t> terms;
    for (int i = 0; i < Ranged::descriptor()->extension_range_count(); ++i) {
      terms.push_back(static_cast<std::uint64_t>(
          MessageHash::extensionsHash(Ranged(), *Ranged::descriptor()->extension_range(i))));
    }
    return terms;
  }();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], 7u);  // no extension set in it
  // An empty range is still a step, so a default Ranged folds three terms.
  EXPECT_EQ(Ranged().hashValue(), fold({ranges[0], ranges[1], ranges[2]}));
  const Ranged both = Ranged::getBuilder().setValue(4).setText("t").build();
  // value's field number lies between the first two ranges and text's between the last two, so
  // their terms sit there.
  EXPECT_EQ(both.hashValue(),
            fold({ranges[0], h(std::int32_t{4}), ranges[1], h(std::string("t")), ranges[2]}));
  // Field numbers of a range read from the wire are unknown fields, hashed last.
  const Ranged unknown = Ranged::parseFrom(schemas::testing::fromHex("20 01"));
  EXPECT_EQ(unknown.hashValue(), fold({ranges[0], ranges[1], ranges[2]}, unknown.unknown_fields()));
}

}  // namespace
}  // namespace msgkit::fixture
