/*
 * Checks the conversions between JSON text and PropertyValue for each value kind, and that
 * malformed text gives an empty result.
 */
#include <gtest/gtest.h>

#include "platform/runtime/JsonValue.h"

namespace platform {
namespace {

TEST(JsonValueTest, ConvertsEachKindBothWays) {
  const auto value = propertyValueFromJson(
      R"({"a":[1,2.5,"x",true,null],"b":{"c":-3},"big":18446744073709551615})");
  ASSERT_TRUE(value);
  const auto& dictionary = *value->asDictionary();
  const auto& array = *dictionary.at("a").asArray();
  EXPECT_EQ(array[0].asInteger(), 1);
  EXPECT_EQ(array[1].asReal(), 2.5);
  EXPECT_EQ(*array[2].asString(), "x");
  EXPECT_EQ(array[3].asBool(), true);
  EXPECT_TRUE(array[4].isNull());
  EXPECT_EQ(dictionary.at("b").asDictionary()->at("c").asInteger(), -3);
  // 18446744073709551615 is 2^64 - 1, beyond std::int64_t, so it is read as a Real.
  EXPECT_EQ(dictionary.at("big").type(), PropertyValue::Type::Real);

  // The quote inside the string must come back escaped as backslash-quote.
  EXPECT_EQ(jsonFromPropertyValue(PropertyValue(PropertyValue::Dictionary{
                {"k", PropertyValue(PropertyValue::Array{PropertyValue(std::int64_t{1}),
                                                         PropertyValue("q\"")})}})),
            R"({"k":[1,"q\""]})");
}

TEST(JsonValueTest, TextThatIsNotJsonGivesNothing) {
  // Empty text, an unclosed object, a trailing comma and a single-quoted key.
  for (const char* text : {"", "{", "[1,]", "{'a':1}"}) {
    EXPECT_FALSE(propertyValueFromJson(text)) << text;
  }
}

}  // namespace
}  // namespace platform
