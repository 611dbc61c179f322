/*
 * Checks the wire form of the network-diagnostics result and its repeated test entries through
 * fromHex and serializedHex. It covers field order on writing, fields written at their default
 * once set, enumeration numbers out of range kept as unknown data, and Clear.
 */
#include <gtest/gtest.h>

#include <string>

#include "NetworkDiagnostics.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace com::korvel::vpn::analytics {
namespace {

using schemas::testing::fromHex;
using schemas::testing::serializedHex;

TEST(NetworkDiagnosticsSchemaTest, WritesSetFieldsInNumberOrderEvenAtTheirDefaults) {
  // With nothing set, the enumerations read as defaults and nothing is written.
  NetworkDiagnosticsResult result;
  EXPECT_EQ(serializedHex(result), "");
  EXPECT_EQ(result.trigger(), NETWORK_DIAGNOSTICS_TRIGGER_1);
  EXPECT_EQ(result.encoding(), MASKING_SAFE);
  EXPECT_FALSE(result.has_encoding());

  result.set_trigger(NETWORK_DIAGNOSTICS_TRIGGER_2);
  EXPECT_EQ(serializedHex(result), "08 02");

  NetworkDiagnosticsTest* test = result.add_tests();
  test->set_log("l");
  // Set in the order log, name, succeded, they are written as 08 00, 12 00, 22 01 6C: field order,
  // and the empty name and false flag still appear.
  test->set_name("");
  test->set_succeded(false);
  result.add_tests()->set_command("c");
  // bitmask (field 4) is set before version (field 3) but written after it; the two tests follow
  // as field-5 entries in the order added.
  result.set_bitmask("b");
  result.set_version("3");
  result.set_encoding(MASKING_HEX);
  EXPECT_EQ(serializedHex(result),
            "08 02 10 03 1A 01 33 22 01 62 2A 07 08 00 12 00 22 01 6C 2A 03 1A 01 63");
}

TEST(NetworkDiagnosticsSchemaTest, KeepsEnumerationNumbersOutOfRangeAsUnknownFields) {
  struct Case {
    const char* name;
    const char* input;
    bool hasTrigger;
    bool hasEncoding;
    const char* rewritten;
  };
  // Trigger 3 and encoding 4 fall outside their enumerations, stay absent, and are rewritten after
  // known fields; encoding 2 is in range. An unknown field 5 inside a test stays inside that test.
  const Case cases[] = {
      {"trigger 3", "08 03", false, false, "08 03"},
      {"encoding 4 after a known trigger", "10 04 08 01", true, false, "08 01 10 04"},
      {"decimal masking", "10 02", false, true, "10 02"},
      {"unknown field of a test", "2A 02 28 01", false, false, "2A 02 28 01"},
  };
  for (const Case& c : cases) {
    NetworkDiagnosticsResult result;
    ASSERT_TRUE(result.ParseFromString(fromHex(c.input))) << c.name;
    EXPECT_EQ(result.has_trigger(), c.hasTrigger) << c.name;
    EXPECT_EQ(result.has_encoding(), c.hasEncoding) << c.name;
    // trigger() reads TRIGGER_1 in every case, either as the default or from the in-range 08 01.
    EXPECT_EQ(result.trigger(), NETWORK_DIAGNOSTICS_TRIGGER_1) << c.name;
    EXPECT_EQ(serializedHex(result), c.rewritten) << c.name;
  }
}

TEST(NetworkDiagnosticsSchemaTest, ClearResetsEnumerationsAndEmptiesTheRest) {
  NetworkDiagnosticsResult result;
  // The input ends with 30 01, an undefined field 6, so the output can be empty only if Clear
  // drops unknown data too.
  ASSERT_TRUE(result.ParseFromString(fromHex("08 02 10 03 1A 01 33 2A 00 30 01")));
  result.Clear();
  EXPECT_EQ(result.trigger(), NETWORK_DIAGNOSTICS_TRIGGER_1);
  EXPECT_EQ(result.encoding(), MASKING_SAFE);
  EXPECT_EQ(result.tests_size(), 0);
  EXPECT_EQ(serializedHex(result), "");
}

TEST(NetworkDiagnosticsSchemaTest, TypeNamesCarryThePackage) {
  EXPECT_EQ(NetworkDiagnosticsResult().GetTypeName(),
            "com.korvel.vpn.analytics.NetworkDiagnosticsResult");
  EXPECT_EQ(NetworkDiagnosticsTest().GetTypeName(),
            "com.korvel.vpn.analytics.NetworkDiagnosticsTest");
}

}  // namespace
}  // namespace com::korvel::vpn::analytics
