/*
 * Checks how the generated enum helpers of the fixture schema name their cases: derived lower
 * camel case names, descriptions the schema gives, and exact conversions to and from schema names
 * and numbers.
 */
#include <gtest/gtest.h>

#include "kit_fixture.pb.h"
#include "msgkit/EnumText.h"
#include "msgkit/Error.h"

namespace msgkit::fixture {
namespace {

TEST(EnumTextTest, CaseNamesFollowFromSchemaNamesUnlessTheSchemaGivesThem) {
  struct Case {
    const char* schemaName;
    const char* caseName;
  };
  const Case cases[] = {
      {"DAYS", "days"},
      {"CONNECT_NOT_SUPPORTED_COUNTRY", "connectNotSupportedCountry"},
      {"ERROR_S", "errorS"},
      {"SERVICE_UNAVAIL_IN_CLIENT_LOCATION", "serviceUnavailInClientLocation"},
      {"IPsec_IKEv1_cert", "ipsecIkev1Cert"},
      {"IKEv2", "ikev2"},
      {"Adaptive", "adaptive"},
  };
  // Derivation lower-cases each underscore-separated word and capitalises all but the first, so
  // IPsec_IKEv1_cert becomes ipsecIkev1Cert.
  for (const Case& c : cases) EXPECT_EQ(EnumText::derivedCaseName(c.schemaName), c.caseName);
  EXPECT_EQ(description(HIGH_VALUE), ".highValue");
  EXPECT_EQ(description(IsWAN), ".isWan");  // given by the schema
  EXPECT_EQ(debugDescription(IsWAN), ".isWan");
}

TEST(EnumTextTest, SchemaNamesConvertBothWaysExactly) {
  EXPECT_EQ(toSchemaName(IsWAN), "IsWAN");
  EXPECT_EQ(fromSchemaName<Level>("HIGH_VALUE"), HIGH_VALUE);
  EXPECT_EQ(toString(IsWAN), "IsWAN");
  EXPECT_EQ(fromString<Level>("HIGH_VALUE"), HIGH_VALUE);
  EXPECT_THROW(fromString<Level>("isWan"), Error);
  // Matching is exact: case names, other casings, a number in text, an empty string and a trailing
  // space all fail with the same message.
  for (const char* text : {"isWan", ".isWan", "ISWAN", "3", "", "LOW "}) {
    try {
      fromSchemaName<Level>(text);
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "Conversion String to Enum has failed.");
    }
  }
}

TEST(EnumTextTest, NumbersGiveTheirCaseOrNothing) {
  EXPECT_EQ(fromNumber<Level>(3), IsWAN);
  // Numbers outside the declared cases give nullopt instead of throwing.
  for (const int number : {0, 4, -1, 2147483647})
    EXPECT_EQ(fromNumber<Level>(number), std::nullopt);
}

}  // namespace
}  // namespace msgkit::fixture
