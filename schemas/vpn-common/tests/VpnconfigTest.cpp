/*
 * Checks the generated Hlproperties and Vpnconfig messages against exact protobuf bytes written as
 * hex, and against their JSON and text descriptions. Each property is a zigzag signed 64-bit
 * varint, so a value v >= 0 is written as 2v and a negative v as -2v-1. The config holds an
 * identity and a properties record, each as a length-delimited embedded message. Tests build
 * messages through builders, then encode, parse, merge, compare and describe them, so each
 * expectation pins one rule of the generated code.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::encoded;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// These two extremes are the zigzag edge cases: kMin maps to the all-ones 64-bit value and kMax to
// one less, and each needs ten varint bytes.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Builds properties with only field 1 set, so tests can tell a present zero from an unset field.
Hlproperties blocker(std::int64_t value) {
  return Hlproperties::getBuilder().setBlocker(value).build();
}

TEST(VpnconfigTest, WritesPropertiesAsZigzagVarintsAndTheConfigAsEmbeddedRecords) {
  // Each case is a name, a producer of encoded bytes and the hex it must equal; blocker 0 still
  // writes tag 08 and value 00 because the field is present, while an empty message writes
  // nothing.
  schemas::testing::expectWritten({
      {"no property", [] { return encoded(Hlproperties()); }, ""},
      {"blocker -1", [] { return encoded(blocker(-1)); }, "08 01"},
      {"blocker 0", [] { return encoded(blocker(0)); }, "08 00"},
      {"imageResampling 5",
       [] { return encoded(Hlproperties::getBuilder().setImageResampling(5).build()); }, "40 0A"},
      {"smallest blocker", [] { return encoded(blocker(kMin)); },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"largest blocker", [] { return encoded(blocker(kMax)); },
       "08 FE FF FF FF FF FF FF FF FF 01"},
      {"every property, in number order",
       [] {
         // Setters run from field 8 down to field 1, yet bytes come out by field number, each
         // value v doubled: 8 at field 8 becomes tag 40 and byte 10.
         return encoded(Hlproperties::getBuilder()
                            .setImageResampling(8)
                            .setTextCompress(7)
                            .setServer(6)
                            .setCompress(5)
                            .setAds(4)
                            .setPhishing(3)
                            .setTypo(2)
                            .setBlocker(1)
                            .build());
       },
       "08 02 10 04 18 06 20 08 28 0A 30 0C 38 0E 40 10"},
      {"config with properties",
       [] { return encoded(Vpnconfig::getBuilder().setProperties(blocker(1)).build()); },
       "12 02 08 02"},
      {"config with an empty identity",
       [] { return encoded(Vpnconfig::getBuilder().setIdentity(Hlidentity()).build()); }, "0A 00"},
      {"empty config", [] { return encoded(Vpnconfig()); }, ""},
  });
  // Reading the ten-byte forms back shows that zigzag decoding restores both extremes exactly.
  EXPECT_EQ(parsedHex<Hlproperties>("08 FF FF FF FF FF FF FF FF FF 01").blocker(), kMin);
  EXPECT_EQ(parsedHex<Hlproperties>("08 FE FF FF FF FF FF FF FF FF 01").blocker(), kMax);
}

TEST(VpnconfigTest, ReadsRepeatedPropertiesRecordsIntoOneAndKeepsOtherWireTypes) {
  // Two properties records (tag 12) arrive, and the second merges into the first instead of
  // replacing it, so blocker 1 and typo 2 both survive.
  const Vpnconfig config = parsedHex<Vpnconfig>("12 02 08 02 12 02 10 04");
  EXPECT_EQ(config.properties(), Hlproperties::getBuilder().setBlocker(1).setTypo(2).build());
  // Field 1 as a fixed 64-bit value or length-delimited is not the blocker.
  const char* fixed = "09 01 02 03 04 05 06 07 08 10 04";
  EXPECT_FALSE(parsedHex<Hlproperties>(fixed).hasBlocker());
  // The fixed64 field 1 is kept as an unknown field and written after the known typo field, not in
  // arrival order.
  EXPECT_EQ(rewritten<Hlproperties>(fixed), "10 04 09 01 02 03 04 05 06 07 08");
  EXPECT_FALSE(parsedHex<Hlproperties>("0A 01 02").hasBlocker());
  // A lone unknown length-delimited field is written back unchanged.
  EXPECT_EQ(rewritten<Hlproperties>("0A 01 02"), "0A 01 02");
  // Fields 3 to 7 of a config lie in its extension range.
  EXPECT_EQ(rewritten<Vpnconfig>("18 01 12 00"), "12 00 18 01");
}

TEST(VpnconfigTest, PresenceCountsForEqualityAndMergeGoesFieldByField) {
  // A set zero differs from an unset field, but a parsed 08 00 equals the built one and hashes the
  // same.
  EXPECT_NE(blocker(0), Hlproperties());
  EXPECT_EQ(blocker(0), parsedHex<Hlproperties>("08 00"));
  EXPECT_EQ(blocker(0).hashValue(), parsedHex<Hlproperties>("08 00").hashValue());

  auto builder = Vpnconfig::getBuilder().setProperties(
      Hlproperties::getBuilder().setBlocker(1).setAds(1).build());
  // Merging goes into the nested properties field by field: ads takes the incoming 2, and blocker
  // keeps 1 because the incoming record lacks it.
  builder.mergeFrom(
      Vpnconfig::getBuilder().setProperties(Hlproperties::getBuilder().setAds(2).build()).build());
  EXPECT_EQ(builder.properties(), Hlproperties::getBuilder().setBlocker(1).setAds(2).build());
}

TEST(VpnconfigTest, PropertiesSubBuilderStartsFromTheHeldProperties) {
  auto builder = Vpnconfig::getBuilder().setProperties(blocker(1));
  // The sub-builder starts from the held properties, and edits made through it show up in the next
  // build.
  EXPECT_EQ(builder.getPropertiesBuilder().blocker(), 1);
  builder.getPropertiesBuilder().setTypo(2);
  EXPECT_EQ(builder.build().properties(),
            Hlproperties::getBuilder().setBlocker(1).setTypo(2).build());
  // Clearing drops the properties together with those edits, leaving a config equal to the
  // default.
  builder.clearProperties();
  EXPECT_EQ(builder.build(), Vpnconfig());
}

TEST(VpnconfigTest, JsonFormWritesPropertiesAsDecimalText) {
  // JSON writes 64-bit properties as decimal strings with their sign, so kMax keeps every digit.
  EXPECT_EQ(Hlproperties::getBuilder().setTypo(-5).build().toJsonDictionary(),
            json({{"typo", "-5"}}));
  EXPECT_EQ(Vpnconfig::getBuilder().setProperties(blocker(3)).build().toJsonDictionary(),
            json({{"properties", {{"blocker", "3"}}}}));
  // A present but empty properties record still appears, as an empty object.
  EXPECT_EQ(Vpnconfig::getBuilder().setProperties(Hlproperties()).build().toJsonDictionary(),
            json({{"properties", json::object()}}));
  EXPECT_EQ(Hlproperties::getBuilder()
                .setPhishing(0)
                .setCompress(kMax)
                .setTextCompress(-1)
                .build()
                .toJsonDictionary(),
            json({{"phishing", "0"}, {"compress", "9223372036854775807"}, {"textCompress", "-1"}}));

  // Reading accepts a decimal string with an optional plus sign; a JSON number or an unparsable
  // string is skipped without error, leaving that field unset while the other keys still apply.
  EXPECT_EQ(Hlproperties::fromJsonDictionary({{"blocker", "7"}}), blocker(7));
  EXPECT_EQ(Hlproperties::fromJsonDictionary({{"blocker", "+7"}}), blocker(7));
  EXPECT_EQ(Hlproperties::fromJsonDictionary({{"blocker", 7}}), Hlproperties());
  EXPECT_EQ(Hlproperties::fromJsonDictionary({{"blocker", "-"}, {"ads", "1"}}),
            Hlproperties::getBuilder().setAds(1).build());
  // A properties value that is not an object leaves the field unset.
  EXPECT_FALSE(Vpnconfig::fromJsonDictionary({{"properties", "blocker"}}).hasProperties());
  // Text input goes through the same reader: an empty identity object still sets identity, and
  // server -2 is read from its string.
  EXPECT_EQ(Vpnconfig::fromJsonData(R"({"identity":{},"properties":{"server":"-2"}})"),
            Vpnconfig::getBuilder()
                .setIdentity(Hlidentity())
                .setProperties(Hlproperties::getBuilder().setServer(-2).build())
                .build());
}

TEST(VpnconfigTest, DescribesEveryPropertyByItsName) {
  // Each present field is described as name, colon and value with a blank before the line break,
  // in field-number order; a nested record opens a block whose lines get two more spaces.
  EXPECT_EQ(blocker(3).getDescription(""), " blocker: 3 \n");
  EXPECT_EQ(Hlproperties::getBuilder()
                .setTypo(2)
                .setPhishing(3)
                .setAds(4)
                .setCompress(5)
                .setServer(6)
                .setTextCompress(7)
                .setImageResampling(-8)
                .build()
                .getDescription(""),
            " typo: 2 \n phishing: 3 \n ads: 4 \n compress: 5 \n server: 6 \n textCompress: 7 \n"
            " imageResampling: -8 \n");
  EXPECT_EQ(Vpnconfig::getBuilder().setProperties(blocker(3)).build().getDescription(""),
            " properties {\n   blocker: 3 \n }\n");
  EXPECT_EQ(Vpnconfig::getBuilder()
                .setIdentity(Hlidentity())
                .setProperties(Hlproperties())
                .build()
                .getDescription(""),
            " identity {\n }\n properties {\n }\n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
