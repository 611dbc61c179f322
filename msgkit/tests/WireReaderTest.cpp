/*
 * Tests the wire reader by reading bytes and writing the result back. Every field kind must
 * re-encode to the exact input. Data the schema does not declare is kept and written after the
 * known fields. Repeated occurrences replace singular values, merge messages and append to lists.
 * Malformed input throws Error of kind malformedInput.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/WireReader.h"
#include "schemas/testing/BuilderMessages.h"

namespace msgkit::fixture {
namespace {

using schemas::testing::fromHex;
using schemas::testing::writtenHex;

// Parses hex through the generated parseFrom, so that every case runs through the reader under
// test.
Kinds read(const std::string& hex) { return Kinds::parseFrom(fromHex(hex)); }

TEST(WireReaderTest, EveryFieldKindReadsBackToTheSameBytes) {
  const char* cases[] = {
      "08 FF FF FF FF FF FF FF FF FF 01",  // int32 -1 as ten bytes
      "10 FF FF FF FF FF FF FF FF FF 01",  // int64 -1
      "18 80 80 80 80 08",                 // uint32 2^31
      "20 FF FF FF FF FF FF FF FF FF 01",  // uint64 max
      "28 03",                             // sint32 -2
      "30 03",                             // sint64 -2
      "3D 01 00 00 00",                    // fixed32 1
      "41 01 00 00 00 00 00 00 00",        // fixed64 1
      "4D FF FF FF FF",                    // sfixed32 -1
      "51 FF FF FF FF FF FF FF FF",        // sfixed64 -1
      "58 01",                             // bool
      "65 00 00 C0 3F",                    // float 1.5
      "69 00 00 00 00 00 00 F8 3F",        // double 1.5
      "72 02 68 69",                       // string
      "7A 02 00 FF",                       // bytes
      "80 01 02",                          // enum
      "8A 01 03 0A 01 78",                 // nested message
      "90 01 05 90 01 06",                 // list of int32, one tag per element
      "98 01 01 98 01 03",                 // list of enums
      "A2 01 02 10 01 A2 01 00",           // list of messages
      "C2 01 02 0A 00",                    // message in a message
  };
  // Comparing as hex shows which byte differs. The input must come back as exactly the same bytes,
  // not merely an equal message.
  for (const char* hex : cases) EXPECT_EQ(writtenHex(read(hex)), hex);
}

TEST(WireReaderTest, WhatTheSchemaDoesNotDeclareIsKeptAndWrittenAfterTheKnownFields) {
  struct Case {
    const char* name;
    const char* input;
    const char* rewritten;
  };
  const Case cases[] = {
      {"packed run of an unpacked list", "92 01 02 05 06 08 01", "08 01 92 01 02 05 06"},
      {"list enum number of no case", "98 01 07 98 01 01", "98 01 01 98 01 07"},
      {"negative list enum number", "98 01 FF FF FF FF FF FF FF FF FF 01",
       "98 01 FF FF FF FF FF FF FF FF FF 01"},
      {"undeclared number", "F8 07 01 58 00", "58 00 F8 07 01"},
      {"wrong wire type", "0D 01 00 00 00", "0D 01 00 00 00"},
      {"unknown group", "0B 08 01 0C 58 01", "58 01 0B 08 01 0C"},
  };
  // Known fields are written first and unknown data after them, so in several cases the output's
  // order differs from the input's.
  for (const Case& c : cases) EXPECT_EQ(writtenHex(read(c.input)), c.rewritten) << c.name;
  // The packed run and the enum number of no case are kept only as unknown data, leaving the
  // declared lists empty.
  EXPECT_TRUE(read("92 01 02 05 06").numbers().empty());
  EXPECT_TRUE(read("98 01 07").levels().empty());
}

TEST(WireReaderTest, RepeatedOccurrencesReplaceMergeOrAppend) {
  // Text occurs twice, the nested message twice and the list twice. The last text wins, the two
  // messages merge (name from the first, count from the second), and the list gathers both
  // elements.
  const Kinds kinds = read("72 01 61 8A 01 03 0A 01 78 90 01 01 72 01 62 8A 01 02 10 02 90 01 02");
  EXPECT_EQ(kinds.text(), "b");
  EXPECT_EQ(kinds.leaf().name(), "x");
  EXPECT_EQ(kinds.leaf().count(), 2);
  ASSERT_EQ(kinds.numbers().size(), 2);
  EXPECT_EQ(kinds.numbers(1), 2);
}

TEST(WireReaderTest, MalformedInputFails) {
  // A tree nested deeper than the reader's limit (100 levels).
  std::string deep;
  // Each level wraps everything built so far in a new length-delimited field, so 120 levels exceed
  // the limit by 20.
  for (int i = 0; i < 120; ++i) {
    std::string length;
    // Writes the length as a varint, seven bits per byte, setting the top bit while more bytes
    // follow. The empty() test emits one byte even for length 0. For example, 300 gives 0xAC then
    // 0x02.
    for (std::size_t n = deep.size(); length.empty() || n > 0; n >>= 7) {
      length.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
    }
    deep = fromHex("0A") + length + deep;
  }
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"varint cut short", fromHex("08")},
      {"varint of eleven bytes", fromHex("08 FF FF FF FF FF FF FF FF FF FF 01")},
      {"text cut short", fromHex("72 05 61")},
      {"record longer than the input", fromHex("8A 01 05 0A 01 78")},
      {"record cut inside a field", fromHex("8A 01 02 0A 05")},
      {"zero tag", fromHex("00")},
      {"field number zero", fromHex("02 00")},
      {"stray end of group", fromHex("0C")},
      {"wire type 6", fromHex("0E")},
      {"wire type 7", fromHex("0F")},
      {"group without its end", fromHex("0B 08 01")},
      {"fixed64 cut short", fromHex("41 01 00")},
  };
  for (const Case& c : cases) {
    try {
      Kinds::parseFrom(c.input);
      ADD_FAILURE() << c.name;
    } catch (const Error& error) {
      // Every case must fail with the malformed-input kind, not just with any Error.
      EXPECT_EQ(error.kind(), Error::Kind::malformedInput) << c.name;
    }
  }
  // Only the throw is checked here, not the error's kind.
  EXPECT_THROW(Tree::parseFrom(deep), Error);
}

}  // namespace
}  // namespace msgkit::fixture
