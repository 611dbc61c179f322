/*
 * Checks the Bcl messages, which between them cover zigzag int64, enum, fixed64, uint32 and sint32
 * fields. It pins their exact bytes, how enum numbers of no case and mistyped fields are kept as
 * unknown fields, and the schema-name, description and JSON forms of the scale enums. It also
 * shows which JSON inputs are read, skipped or rejected with a msgkit::Error. The msgkit enum
 * helpers work alike over TimeSpan's scale type and DateTime's separate nested copy of it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "bcl.pb.h"
#include "msgkit/Error.h"
#include "schemas/testing/BuilderMessages.h"

namespace Bcl {
namespace {

using nlohmann::json;
using schemas::testing::emptyUnknownHash;
using schemas::testing::fromHex;
using schemas::testing::writtenHex;

// Builds a TimeSpan with both value and scale set.
TimeSpan timeSpan(std::int64_t value, TimeSpan::TimeSpanScale scale) {
  return TimeSpan::getBuilder().setValue(value).setScale(scale).build();
}

TEST(BclSchemaTest, WritesEachFieldKindWithItsWireForm) {
  struct Case {
    const char* name;
    std::function<std::string()> written;
    const char* hex;
  };
  // For -90, zigzag gives 179, written as the varint B3 01; MINUTES is enum number 2 and MINMAX
  // number 15, each a plain varint; Guid's fixed64 halves take eight bytes each, low byte first.
  const Case cases[] = {
      {"zero still present", [] { return writtenHex(TimeSpan::getBuilder().setValue(0).build()); },
       "08 00"},
      {"zigzag value then scale", [] { return writtenHex(timeSpan(-90, TimeSpan::MINUTES)); },
       "08 B3 01 10 02"},
      {"minmax is number 15",
       [] {
         return writtenHex(DateTime::getBuilder().setValue(1).setScale(DateTime::MINMAX).build());
       },
       "08 02 10 0F"},
      {"fixed64 halves little-endian",
       [] { return writtenHex(Guid::getBuilder().setLo(1).setHi(2).build()); },
       "09 01 00 00 00 00 00 00 00 11 02 00 00 00 00 00 00 00"},
      {"uint32 zero and sint32 -3",
       [] { return writtenHex(Decimal::getBuilder().setHi(0).setSignScale(-3).build()); },
       "10 00 18 05"},
      {"nothing set", [] { return writtenHex(Decimal()); }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written(), c.hex) << c.name;
  // Five bytes: tag, two value bytes, tag and the scale byte.
  EXPECT_EQ(timeSpan(-90, TimeSpan::MINUTES).serializedSize(), 5);
}

TEST(BclSchemaTest, ReadsEnumsOfNoCaseAndMistypedFieldsIntoUnknownFields) {
  // Scale 7 matches no enum case, so it becomes an unknown field; the value, parsed after it, is
  // written first and the unknown field last.
  const TimeSpan unknownScale = TimeSpan::parseFrom(fromHex("10 07 08 0A"));
  EXPECT_EQ(unknownScale.value(), 5);
  EXPECT_FALSE(unknownScale.hasScale());
  EXPECT_EQ(writtenHex(unknownScale), "08 0A 10 07");

  // A negative scale arrives as a ten-byte varint and is kept byte for byte.
  const TimeSpan negative = TimeSpan::parseFrom(fromHex("10 FF FF FF FF FF FF FF FF FF 01"));
  EXPECT_FALSE(negative.hasScale());
  EXPECT_EQ(writtenHex(negative), "10 FF FF FF FF FF FF FF FF FF 01");

  // Of two scale records the known 3 is read as SECONDS, and 9, matching no case, becomes the only
  // unknown field, so a later bad number does not clear an earlier good one.
  const DateTime mixed = DateTime::parseFrom(fromHex("10 03 10 09"));
  EXPECT_EQ(mixed.scale(), DateTime::SECONDS);
  EXPECT_EQ(mixed.unknown_fields().field_count(), 1);
  EXPECT_EQ(mixed.unknown_fields().field(0).varint(), 9u);

  // Guid's lo is fixed64, so a varint at field 1 is not read as lo but kept unknown.
  const Guid varintLo = Guid::parseFrom(fromHex("08 01"));
  EXPECT_FALSE(varintLo.hasLo());
  EXPECT_EQ(writtenHex(varintLo), "08 01");

  // DateTime shares TimeSpan's field numbers and kinds, so TimeSpan bytes read cleanly as a
  // DateTime.
  const DateTime sameBytes = DateTime::parseFrom(fromHex("08 B3 01 10 02"));
  EXPECT_EQ(sameBytes.value(), -90);
  EXPECT_EQ(sameBytes.scale(), DateTime::MINUTES);
}

TEST(BclSchemaTest, DescriptionClassNamesAndHash) {
  // An enum is described by a dot and a lower-case name, with no blank before the line break.
  EXPECT_EQ(timeSpan(-90, TimeSpan::MINUTES).getDescription(""),
            " value: -90 \n scale: .minutes\n");
  // className gives the dotted schema name, from the type or from an instance.
  EXPECT_EQ(DateTime::className(), "Bcl.DateTime");
  EXPECT_EQ(DateTime().className(), "Bcl.DateTime");
  EXPECT_EQ(Decimal::className(), "Bcl.Decimal");
  const std::int64_t u = emptyUnknownHash();
  // 7192 is (7 * 31 + 15) * 31, folding in only the scale's number 15, plus the hash of the empty
  // unknown-field set.
  EXPECT_EQ(TimeSpan::getBuilder().setScale(TimeSpan::MINMAX).build().hashValue(), 7192 + u);
}

TEST(BclSchemaTest, TimeSpanScaleTextForms) {
  struct Case {
    TimeSpan::TimeSpanScale scale;
    const char* schemaName;
    const char* description;
  };
  const Case cases[] = {
      {TimeSpan::DAYS, "DAYS", ".days"},
      {TimeSpan::HOURS, "HOURS", ".hours"},
      {TimeSpan::MINUTES, "MINUTES", ".minutes"},
      {TimeSpan::SECONDS, "SECONDS", ".seconds"},
      {TimeSpan::MILLISECONDS, "MILLISECONDS", ".milliseconds"},
      {TimeSpan::MINMAX, "MINMAX", ".minmax"},
  };
  for (const Case& c : cases) {
    // Each case checks both directions of the schema name and the dotted description, for
    // TimeSpan's type and for DateTime's copy reached through the same number.
    EXPECT_EQ(msgkit::toSchemaName(c.scale), c.schemaName);
    EXPECT_EQ(msgkit::fromSchemaName<TimeSpan::TimeSpanScale>(c.schemaName), c.scale);
    EXPECT_EQ(msgkit::description(c.scale), c.description);
    // The copy nested in DateTime is its own type with the same forms.
    const auto dateScale = static_cast<DateTime::TimeSpanScale>(static_cast<int>(c.scale));
    EXPECT_EQ(msgkit::toSchemaName(dateScale), c.schemaName);
    EXPECT_EQ(msgkit::debugDescription(dateScale), c.description);
  }
  // fromNumber answers nullopt for a number that no case has, instead of throwing.
  EXPECT_EQ(msgkit::fromNumber<TimeSpan::TimeSpanScale>(15), TimeSpan::MINMAX);
  EXPECT_EQ(msgkit::fromNumber<TimeSpan::TimeSpanScale>(5), std::nullopt);
  // fromSchemaName accepts only the exact upper-case schema name; an empty string, another letter
  // case, the dotted form or a trailing space each throw the same error text.
  for (const char* text : {"", "minmax", ".minmax", "Minmax", "MINMAX "}) {
    try {
      msgkit::fromSchemaName<DateTime::TimeSpanScale>(text);
      ADD_FAILURE() << text;
    } catch (const msgkit::Error& error) {
      EXPECT_STREQ(error.what(), "Conversion String to Enum has failed.");
    }
  }
}

TEST(BclSchemaTest, JsonDictionaryRendersPresentFieldsOnly) {
  // int64 and uint64 fields go out as decimal strings and enums as schema names, while uint32 and
  // sint32 fields go out as JSON numbers.
  EXPECT_EQ(timeSpan(-90, TimeSpan::MINUTES).toJsonDictionary(),
            json({{"value", "-90"}, {"scale", "MINUTES"}}));
  EXPECT_EQ(Guid::getBuilder()
                .setLo(std::numeric_limits<std::uint64_t>::max())
                .build()
                .toJsonDictionary(),
            json({{"lo", "18446744073709551615"}}));
  EXPECT_EQ(Guid::getBuilder().setHi(3).build().toJsonDictionary(), json({{"hi", "3"}}));
  EXPECT_EQ(Decimal::getBuilder().setHi(7).setSignScale(-3).build().toJsonDictionary(),
            json({{"hi", 7}, {"signScale", -3}}));
  EXPECT_EQ(DateTime::getBuilder().setScale(DateTime::DAYS).build().toJsonDictionary(),
            json({{"scale", "DAYS"}}));
  EXPECT_EQ(Decimal().toJsonDictionary(), json::object());

  // Writing and reading JSON gives back the same message, including a zero value with the DAYS
  // scale.
  for (const auto& message : {timeSpan(-90, TimeSpan::MINUTES), timeSpan(0, TimeSpan::DAYS)}) {
    EXPECT_EQ(TimeSpan::fromJsonDictionary(message.toJsonDictionary()), message);
  }
}

TEST(BclSchemaTest, JsonTextReadsWhatFitsAndFailsOnBadNamesAndShapes) {
  struct Case {
    const char* json;
    const char* description;  // of the TimeSpan read, when it reads
    const char* error;        // the failure's text, when it fails
  };
  // Unknown keys, keys in another letter case and an int64 given as a JSON number are skipped,
  // while a lower-case or dotted enum name, an unparsable or out-of-range decimal string, or a
  // top-level array throws with the listed text.
  const Case cases[] = {
      {R"({})", "", nullptr},
      {R"({"value":"-90","scale":"MINUTES"})", " value: -90 \n scale: .minutes\n", nullptr},
      {R"({"value":"+7"})", " value: 7 \n", nullptr},
      {R"({"value":-90,"scale":"HOURS"})", " scale: .hours\n", nullptr},
      {R"({"Value":"1","other":true})", "", nullptr},
      {R"({"value":"1","scale":"hours"})", nullptr, "Conversion String to Enum has failed."},
      {R"({"value":"1","scale":".hours"})", nullptr, "Conversion String to Enum has failed."},
      {R"({"value":"12x"})", nullptr, "Invalid JSON value for \"value\""},
      {R"({"value":"9223372036854775808"})", nullptr, "Invalid JSON value for \"value\""},
      {R"([{"value":"1"}])", nullptr, "Invalid JSON data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A case fails if it reads where an error was expected or throws where a description was
    // expected.
    try {
      const TimeSpan read = TimeSpan::fromJsonData(c.json);
      ASSERT_NE(c.description, nullptr);
      EXPECT_EQ(read.getDescription(""), c.description);
    } catch (const msgkit::Error& error) {
      ASSERT_NE(c.error, nullptr) << error.what();
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // Decimal hi is a uint32 read only from a JSON number: a string is skipped, 4294967295 fits, and
  // one more throws.
  EXPECT_FALSE(Decimal::fromJsonDictionary(json({{"hi", "7"}})).hasHi());
  EXPECT_EQ(Decimal::builderFromJsonData(R"({"hi":4294967295})").hi(), 4294967295u);
  EXPECT_THROW(Decimal::fromJsonData(R"({"hi":4294967296})"), msgkit::Error);
  try {
    // Input that is not JSON at all throws with the jsonSyntax kind.
    TimeSpan::fromJsonData("not json");
    ADD_FAILURE();
  } catch (const msgkit::Error& error) {
    EXPECT_EQ(error.kind(), msgkit::Error::Kind::jsonSyntax);
  }
}

}  // namespace
}  // namespace Bcl
