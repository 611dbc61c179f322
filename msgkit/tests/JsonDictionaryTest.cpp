/*
 * Checks conversion between messages and nlohmann JSON. toJsonDictionary writes each set field
 * under its JSON key, fromJsonData and builderFromJsonData parse text, and fromJsonDictionary
 * reads an already parsed value. Encoded messages decode back to equal ones and values of the
 * wrong JSON kind are skipped. Enum names that match no case, and values that do not convert, fail
 * the whole decode, though the lenient Loose schema skips the latter too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "kit_fixture.pb.h"
#include "kit_lenient_fixture.pb.h"
#include "msgkit/Error.h"
#include "msgkit/JsonDictionary.h"

namespace msgkit::fixture {
namespace {

using nlohmann::json;

Leaf leaf(std::string name) { return Leaf::getBuilder().setName(std::move(name)).build(); }

TEST(JsonDictionaryTest, EncodesEachFieldKindUnderItsJsonKey) {
  struct Case {
    std::function<Kinds::Builder()> build;
    json expected;
  };
  // 64-bit integers are written as decimal strings, while 32-bit ones, bools and floating values
  // stay JSON numbers; bytes become padded base64 and enums their schema names.
  const Case cases[] = {
      {[] { return Kinds::getBuilder().setInt32Field(-1).setUint32Field(7); },
       {{"int32Field", -1}, {"uint32Field", 7}}},
      {[] { return Kinds::getBuilder().setInt64Field(-5).setSint64Field(-90).setSfixed64Field(1); },
       {{"int64Field", "-5"}, {"sint64Field", "-90"}, {"sfixed64Field", "1"}}},
      {[] {
         return Kinds::getBuilder()
             .setUint64Field(std::numeric_limits<std::uint64_t>::max())
             .setFixed64Field(2);
       },
       {{"uint64Field", "18446744073709551615"}, {"fixed64Field", "2"}}},
      {[] {
         return Kinds::getBuilder().setBoolField(false).setDoubleField(12.5).setFloatField(0.5f);
       },
       {{"boolField", false}, {"doubleField", 12.5}, {"floatField", 0.5}}},
      {[] { return Kinds::getBuilder().setBlob(std::string("\x0A\x00\x00\x01", 4)).setText(""); },
       {{"blob", "CgAAAQ=="}, {"text", ""}}},
      {[] {
         return Kinds::getBuilder().setLevel(IsWAN).setLevels({HIGH_VALUE, LOW});
       },
       {{"level", "IsWAN"}, {"levels", {"HIGH_VALUE", "LOW"}}}},
      {[] { return Kinds::getBuilder().setLeaf(Leaf()).setLeaves({leaf("a")}).setNumbers({80}); },
       {{"leaf", json::object()}, {"leaves", {{{"name", "a"}}}}, {"numbers", {80}}}},
      {[] { return Kinds::getBuilder().setP2PAllowed(true).setToken("t"); },
       {{"p2pAllowed", true}, {"token", "t"}}},
      {[] { return Kinds::getBuilder().setNumbers({}); }, json::object()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.build().build().toJsonDictionary(), c.expected);
}

TEST(JsonDictionaryTest, TextThatIsNoUtf8IsHeldWithReplacementSoItCanBeWrittenOut) {
  // Wire text is not checked for UTF-8: a lone continuation byte, a cut-short sequence.
  const Kinds message =
      Kinds::parseFrom(std::string("\x72\x03"
                                   "a\xFF"
                                   "b"
                                   "\xBA\x01\x02"
                                   "\xE2\x82"
                                   "\x8A\x01\x03\x0A\x01\xC3",
                                   16));
  // Each invalid sequence becomes U+FFFD, the replacement character, alike in top-level text, list
  // entries and nested messages, so the dictionary can be dumped.
  const json dictionary = message.toJsonDictionary();
  EXPECT_EQ(dictionary.at("text"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(dictionary.at("names"), json::array({"\xEF\xBF\xBD"}));
  EXPECT_EQ(dictionary.at("leaf").at("name"), "\xEF\xBF\xBD");
  EXPECT_EQ(dictionary.dump(-1, ' ', true),
            R"({"leaf":{"name":"\ufffd"},"names":["\ufffd"],"text":"a\ufffdb"})");
  EXPECT_EQ(Kinds::getBuilder().setText("Bogot\xC3\xA1").build().toJsonDictionary().dump(),
            "{\"text\":\"Bogot\xC3\xA1\"}");
}

TEST(JsonDictionaryTest, DecodesValuesOfTheAcceptedKindAndSkipsTheRest) {
  struct Case {
    const char* json;
    const char* description;  // of the message read
  };
  // A value of the wrong JSON kind, such as a quoted int32, a fractional uint32 or a numeric
  // int64, is skipped and its field stays unset, while a number with no fractional part such as
  // 5.0 is accepted.
  const Case cases[] = {
      {R"({"int32Field":5.0,"uint32Field":7})", " int32Field: 5 \n uint32Field: 7 \n"},
      {R"({"int32Field":"5","uint32Field":1.5,"boolField":1})", ""},
      {R"({"int64Field":"+5","sint64Field":"-9223372036854775808"})",
       " int64Field: 5 \n sint64Field: -9223372036854775808 \n"},
      {R"({"int64Field":5,"uint64Field":true})", ""},
      {R"({"doubleField":2,"floatField":0.25})", " floatField: 0.25 \n doubleField: 2 \n"},
      {R"({"blob":"CgAAAQ==","text":"x"})", " text: x \n blob: 4 bytes \n"},
      {R"({"level":"HIGH_VALUE","levels":["IsWAN","LOW"]})",
       " level: .highValue\n levels[0]: .isWan\n levels[1]: .low\n"},
      {R"({"leaf":{"name":"x","other":1},"leaves":[{},{"count":2}]})",
       " leaf {\n   name: x \n }\n leaves[0] {\n}\n leaves[1] {\n   count: 2 \n}\n"},
      {R"({"leaf":[],"leaves":[{},3],"numbers":[1,"2"],"levels":"LOW"})", ""},
      {R"({"numbers":[1,2.0]})", " numbers[0]: 1\n numbers[1]: 2\n"},
      {R"({"p2PAllowed":true,"P2pAllowed":true})", ""},
      {R"({"p2pAllowed":true})", " p2PAllowed: true \n"},
  };
  for (const Case& c : cases) {
    // getDescription lists only fields that were set, so an empty string means every value in the
    // case was skipped; unknown keys such as other and the wrong spelling P2pAllowed are ignored
    // as well.
    EXPECT_EQ(Kinds::fromJsonData(c.json).getDescription(""), c.description) << c.json;
  }
}

TEST(JsonDictionaryTest, ValuesThatNameNothingOrDoNotConvertFailTheWholeDecode) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Unlike wrong-kind values, enum names that match no case and numbers of the right kind that are
  // out of range throw, and a top level that is not an object gives Invalid JSON data.
  const Case cases[] = {
      {R"({"text":"kept?","level":"High_Value"})", "Conversion String to Enum has failed."},
      {R"({"levels":["LOW","low"]})", "Conversion String to Enum has failed."},
      {R"({"leaf":{"name":"x"},"leaves":[{"count":1},{"name":5,"count":"x"}],"level":"LOW "})",
       "Conversion String to Enum has failed."},
      {R"({"int32Field":2147483648})", "Invalid JSON value for \"int32Field\""},
      {R"({"uint32Field":-1})", "Invalid JSON value for \"uint32Field\""},
      {R"({"uint64Field":"-1"})", "Invalid JSON value for \"uint64Field\""},
      {R"({"int64Field":"9223372036854775808"})", "Invalid JSON value for \"int64Field\""},
      {R"({"int64Field":" 1"})", "Invalid JSON value for \"int64Field\""},
      {R"({"int64Field":""})", "Invalid JSON value for \"int64Field\""},
      {R"({"numbers":[1,4294967296]})", "Invalid JSON value for \"numbers\""},
      {R"({"blob":"CgAAAQ="})", "Invalid JSON value for \"blob\""},
      {R"([])", "Invalid JSON data"},
      {R"([{"text":"x"}])", "Invalid JSON data"},
  };
  // In the third case the wrong-kind entries in leaves are only skipped, so the enum name in level
  // is what fails.
  for (const Case& c : cases) {
    try {
      Kinds::builderFromJsonData(c.json);
      ADD_FAILURE() << c.json;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.json;
    }
  }
  // Text the reader refuses: no JSON, a number beyond its range, a lone value at the
  // top level.
  for (const char* text :
       {"{\"text\":", "{\"doubleField\":1e999}", "", R"("text")", "42", "true", "null"}) {
    try {
      Kinds::fromJsonData(text);
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Error::Kind::jsonSyntax) << text;
      EXPECT_STRNE(error.what(), "Invalid JSON data") << text;
    }
  }
}

TEST(JsonDictionaryTest, RequiredFieldsAreCheckedBothWays) {
  Holder incomplete;
  incomplete.mutable_strict();
  // Holder's strict field is present but lacks its required value, so encoding throws, and
  // decoding {"strict":{}} throws as well.
  EXPECT_THROW(incomplete.toJsonDictionary(), Error);
  EXPECT_THROW(Holder::builderFromJsonData(R"({"strict":{}})"), Error);
  EXPECT_EQ(Holder::fromJsonData(R"({"strict":{"value":3}})").strict().value(), 3);
}

TEST(JsonDictionaryTest, DecodingAnEncodedMessageGivesItBack) {
  auto builder = Kinds::getBuilder()
                     .setInt32Field(-3)
                     .setInt64Field(std::numeric_limits<std::int64_t>::min())
                     .setUint32Field(std::numeric_limits<std::uint32_t>::max())
                     .setFixed64Field(std::numeric_limits<std::uint64_t>::max())
                     .setSint32Field(-4)
                     .setSfixed32Field(5)
                     .setFixed32Field(6)
                     .setBoolField(true)
                     .setDoubleField(-1.25)
                     .setText("Bogot\xC3\xA1")
                     .setBlob(std::string("\0\xFF", 2))
                     .setLevel(LOW)
                     .setLeaf(leaf("x"))
                     .setNumbers({-1, 0, 1})
                     .setLevels({IsWAN})
                     .setLeaves({leaf("a"), Leaf()})
                     .setToken("t")
                     .setP2PAllowed(false)
                     .setNames({"n"});
  // The branch is filled through its nested builder, so the round trip also covers a message two
  // levels deep.
  builder.getBranchBuilder().getLeafBuilder().setCount(1);
  const Kinds message = builder.build();
  // Equality needs every value to survive exactly, including the int64 minimum and uint64 maximum
  // as strings and the two raw bytes through base64.
  EXPECT_EQ(Kinds::fromJsonDictionary(message.toJsonDictionary()), message);
}

TEST(JsonDictionaryTest, ASchemaMaySkipValuesThatDoNotConvert) {
  using lenient::Loose;
  struct Case {
    const char* json;
    const char* description;  // of the message read
  };
  // In Loose, values that would fail for Kinds, such as overflow, bad number text or broken
  // base64, are skipped instead, and the rest of the object is still read.
  const Case cases[] = {
      {R"({"int64Field":"12x","uint64Field":"-1","text":"kept"})", " text: kept \n"},
      {R"({"int64Field":"9223372036854775808","int32Field":2147483648,"uint32Field":-1})", ""},
      {R"({"int32Field":-2147483648,"blob":"CgAAAQ="})", " int32Field: -2147483648 \n"},
      // Never narrowed: 4294967376 is not port 80.
      {R"({"numbers":[443,4294967376]})", ""},
      {R"({"numbers":[443,80]})", " numbers[0]: 443\n numbers[1]: 80\n"},
      {R"({"child":{"int64Field":"","text":"x"}})", " child {\n   text: x \n }\n"},
  };
  // Out-of-range list entries are not narrowed, and one bad entry leaves the whole numbers list
  // unset rather than dropping just that entry.
  for (const Case& c : cases) {
    EXPECT_EQ(Loose::fromJsonData(c.json).getDescription(""), c.description) << c.json;
  }
  // Names that match no case still fail, and so does text whose top level is no object.
  EXPECT_THROW(Loose::fromJsonData(R"({"mode":"on"})"), Error);
  EXPECT_THROW(Loose::fromJsonData("[]"), Error);
  EXPECT_EQ(Loose::fromJsonDictionary(json(5)), Loose());
  EXPECT_EQ(Loose::fromJsonDictionary(json::array()), Loose());
}

}  // namespace
}  // namespace msgkit::fixture
