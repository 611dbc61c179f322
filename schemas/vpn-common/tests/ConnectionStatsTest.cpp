/*
 * Pins the wire bytes, unknown-field handling, defaults, merging, JSON form and text description
 * of the StatusRequest, ConnectionStats and AllowUserResponse messages against hand-written
 * expectations. Each test builds messages through getBuilder() chains or parses hex with the
 * shared helpers, then compares re-encoded hex, accessors, JSON or description text. Each wire
 * example is a tag byte, then its payload. The tag is the field number times eight plus the wire
 * type, so 10 is field 2 as a varint and 0A is field 1 as a length-delimited record.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "schemas/vpn-common/tests/NamedIdentity.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::encoded;
using schemas::testing::errorText;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// Builds a ConnectionStats holding only server, whose zigzag encoding several cases below pin.
ConnectionStats withServer(std::int64_t server) {
  return ConnectionStats::getBuilder().setServer(server).build();
}

TEST(ConnectionStatsTest, WritesStatusStatisticsAndAdmissionRecords) {
  // Each row holds a case name, a lambda yielding the encoded bytes and the expected hex, where an
  // empty string means nothing is written; server and connectionTime are zigzag encoded, so 1
  // becomes 02, -1 becomes 01 and the smallest int64 fills all ten varint bytes.
  schemas::testing::expectWritten({
      {"status request",
       [] {
         // Type ERROR_S goes out as field 2 with value 02 and ConnectionTimeout as field 3 with
         // value 01, type first although it is set second.
         return encoded(StatusRequest::getBuilder()
                            .setErrorDetails(ConnectionTimeout)
                            .setType(ERROR_S)
                            .build());
       },
       "10 02 18 01"},
      {"refused is still written",
       [] {
         // A set field is written even when it holds the zero-numbered case, so ConnectionRefused
         // still gives 18 00.
         return encoded(StatusRequest::getBuilder().setErrorDetails(ConnectionRefused).build());
       },
       "18 00"},
      {"server -1", [] { return encoded(withServer(-1)); }, "10 01"},
      {"server 1", [] { return encoded(withServer(1)); }, "10 02"},
      {"smallest server",
       [] { return encoded(withServer(std::numeric_limits<std::int64_t>::min())); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"connection time 0",
       [] { return encoded(ConnectionStats::getBuilder().setConnectionTime(0).build()); }, "18 00"},
      {"manual from DE",
       [] {
         // The country "DE" goes out as field 6 (32), length 02 and the two letters, after
         // connectionType MANUAL at field 4 with value 2.
         return encoded(ConnectionStats::getBuilder()
                            .setClientOriginCountry("DE")
                            .setConnectionType(MANUAL)
                            .build());
       },
       "20 02 32 02 44 45"},
      {"every statistic",
       [] {
         // The setters run from field 7 down to field 1, yet the bytes ascend: empty identity 0A
         // 00, server 2 as 04, connectionTime 3 as 06, IPAPI as 01, then the city.
         return encoded(ConnectionStats::getBuilder()
                            .setClientOriginCity("B")
                            .setConnectionMethod(IPAPI)
                            .setIdentity(Hlidentity())
                            .setConnectionTime(3)
                            .setServer(2)
                            .build());
       },
       "0A 00 10 04 18 06 28 01 3A 01 42"},
      {"not supported country",
       [] {
         return encoded(
             AllowUserResponse::getBuilder().setStatus(CONNECT_NOT_SUPPORTED_COUNTRY).build());
       },
       "08 02"},
      {"empty admission", [] { return encoded(AllowUserResponse()); }, ""},
  });
  // Presence counts for equality, so a field set to its default value still makes the message
  // differ from an empty one.
  EXPECT_NE(StatusRequest::getBuilder().setErrorDetails(ConnectionRefused).build(),
            StatusRequest());
}

// Each input carries an enumeration number that names no case; parsing must leave the field unset
// and re-encoding must return the same bytes.
TEST(ConnectionStatsTest, NumbersOutsideAnEnumerationStayUnknownFieldsAfterTheKnownOnes) {
  struct Case {
    const char* input;
    // Reports whether parsing the hex left the enumeration field unset.
    std::function<bool(const std::string&)> fieldUnset;
    // Parses and re-encodes the hex as the message type the field belongs to.
    std::function<std::string(const std::string&)> rewrite;
  };
  const Case cases[] = {
      {"18 05",
       [](const std::string& in) { return !parsedHex<StatusRequest>(in).hasErrorDetails(); },
       rewritten<StatusRequest>},
      {"10 07", [](const std::string& in) { return !parsedHex<StatusRequest>(in).hasType(); },
       rewritten<StatusRequest>},
      {"28 02",
       [](const std::string& in) { return !parsedHex<ConnectionStats>(in).hasConnectionMethod(); },
       rewritten<ConnectionStats>},
      {"20 03",
       [](const std::string& in) { return !parsedHex<ConnectionStats>(in).hasConnectionType(); },
       rewritten<ConnectionStats>},
      {"08 03", [](const std::string& in) { return !parsedHex<AllowUserResponse>(in).hasStatus(); },
       rewritten<AllowUserResponse>},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.fieldUnset(c.input)) << c.input;
    EXPECT_EQ(c.rewrite(c.input), c.input);
  }
  // Field 3 arrives twice: 05 names no case and goes to the unknown fields, while 01 is read as
  // ConnectionTimeout.
  const StatusRequest mixed = parsedHex<StatusRequest>("18 05 18 01");
  EXPECT_EQ(mixed.errorDetails(), ConnectionTimeout);
  // On writing, the known value comes before the unknown one, whatever order they arrived in.
  EXPECT_EQ(schemas::testing::writtenHex(mixed), "18 01 18 05");
  // A known field number with another wire type is kept too.
  EXPECT_EQ(rewritten<ConnectionStats>("12 01 00 10 02"), "10 02 12 01 00");
}

// An empty identity record sets presence with a default Hlidentity, and repeated identity records
// fold into one.
TEST(ConnectionStatsTest, IdentityRecordsMergeIntoOne) {
  const StatusRequest once = parsedHex<StatusRequest>("0A 00");
  EXPECT_TRUE(once.hasIdentity());
  EXPECT_EQ(once.identity(), Hlidentity());
  EXPECT_EQ(schemas::testing::writtenHex(once), "0A 00");
  EXPECT_EQ(rewritten<StatusRequest>("0A 00 0A 00"), "0A 00");
  // The identity holding 22 01 61 absorbs the empty identity that follows, so the later record
  // neither clears nor duplicates its content.
  EXPECT_EQ(rewritten<ConnectionStats>("0A 03 22 01 61 0A 00 10 02"), "0A 03 22 01 61 10 02");
}

// Unset fields read their declared defaults, which are not always the zero-numbered case.
TEST(ConnectionStatsTest, UnsetFieldsReadTheirDefaults) {
  EXPECT_EQ(StatusRequest().type(), ERROR_S);
  EXPECT_EQ(StatusRequest().errorDetails(), ConnectionRefused);
  EXPECT_EQ(ConnectionStats().connectionType(), AUTO);
  EXPECT_EQ(ConnectionStats().connectionMethod(), Adaptive);
  EXPECT_EQ(AllowUserResponse().status(), CONNECT_UNKNOWN);
  auto builder = StatusRequest::getBuilder().setType(CONNECTION_INFO);
  // clearType acts on the builder itself, so presence is gone afterwards and the value falls back
  // to ERROR_S.
  EXPECT_EQ(builder.clearType().type(), ERROR_S);
  EXPECT_FALSE(builder.hasType());
}

// Merging an empty message must leave both set fields and unknown fields unchanged.
TEST(ConnectionStatsTest, MergeSkipsEmptyMessagesAndMergesIdentities) {
  auto stats = ConnectionStats::getBuilder().setServer(1);
  // An unknown varint at field 9 is attached so that the equality check also covers unknown fields
  // through the merge.
  google::protobuf::UnknownFieldSet unknown;
  unknown.AddVarint(9, 1);
  stats.setUnknownFields(unknown);
  const ConnectionStats before = stats.build();
  stats.mergeFrom(ConnectionStats());
  EXPECT_EQ(stats.build(), before);

  auto request = StatusRequest::getBuilder().setIdentity(Hlidentity());
  request.mergeFrom(StatusRequest::getBuilder().setIdentity(named("abc")).build());
  EXPECT_EQ(request.identity(), named("abc"));
  // Merging an empty identity adds nothing, so the vpnName from the earlier merge remains.
  request.mergeIdentity(Hlidentity());
  EXPECT_EQ(request.identity(), named("abc"));
}

// JSON keys are the camelCase field names, int64 values travel as strings and enumerations as
// their case names; set fields holding empty or default values are still emitted.
TEST(ConnectionStatsTest, JsonFormWritesNumbersAsTextAndEnumerationsByTheirTextForm) {
  EXPECT_EQ(AllowUserResponse::getBuilder()
                .setStatus(CONNECT_NOT_SUPPORTED_COUNTRY)
                .build()
                .toJsonDictionary(),
            json({{"status", "CONNECT_NOT_SUPPORTED_COUNTRY"}}));
  EXPECT_EQ(AllowUserResponse().toJsonDictionary(), json::object());
  EXPECT_EQ(withServer(-1).toJsonDictionary(), json({{"server", "-1"}}));
  EXPECT_EQ(ConnectionStats::getBuilder()
                .setIdentity(named("v"))
                .setConnectionTime(0)
                .setConnectionType(ASKUSER)
                .setConnectionMethod(Adaptive)
                .setClientOriginCountry("DE")
                .setClientOriginCity("")
                .build()
                .toJsonDictionary(),
            json({{"identity", {{"vpnName", "v"}}},
                  {"connectionTime", "0"},
                  {"connectionType", "ASKUSER"},
                  {"connectionMethod", "Adaptive"},
                  {"clientOriginCountry", "DE"},
                  {"clientOriginCity", ""}}));
  EXPECT_EQ(StatusRequest::getBuilder()
                .setType(CONNECTION_INFO)
                .setErrorDetails(ConnectionTimeout)
                .build()
                .toJsonDictionary(),
            json({{"type", "CONNECTION_INFO"}, {"errorDetails", "ConnectionTimeout"}}));
}

// The decoder reads int64 only from decimal text, accepting a leading plus sign, and skips values
// of the wrong JSON kind (numbers, null, text where an object belongs) without failing.
TEST(ConnectionStatsTest, JsonDecoderTakesOnlyTextNumbersAndExactEnumerationTexts) {
  EXPECT_EQ(ConnectionStats::fromJsonDictionary({{"server", "-1"}}), withServer(-1));
  EXPECT_FALSE(ConnectionStats::fromJsonDictionary({{"server", -1}}).hasServer());
  EXPECT_EQ(ConnectionStats::fromJsonDictionary({{"server", "+7"}}), withServer(7));
  // Empty text is no number, so connectionTime stays unset.
  EXPECT_FALSE(ConnectionStats::fromJsonDictionary({{"connectionTime", ""}}).hasConnectionTime());
  EXPECT_EQ(
      ConnectionStats::fromJsonDictionary({{"connectionMethod", "Adaptive"}}).connectionMethod(),
      Adaptive);
  EXPECT_EQ(StatusRequest::fromJsonDictionary({{"errorDetails", "ConnectionRefused"}}),
            StatusRequest::getBuilder().setErrorDetails(ConnectionRefused).build());
  EXPECT_FALSE(StatusRequest::fromJsonDictionary({{"identity", "abc"}}).hasIdentity());
  EXPECT_FALSE(StatusRequest::fromJsonDictionary({{"type", nullptr}}).hasType());

  // Each text below differs from a case name only in letter case, and each parse throws with this
  // message, even after a valid server field has been read.
  const char* const failed = "Conversion String to Enum has failed.";
  EXPECT_EQ(errorText([] {
              ConnectionStats::fromJsonDictionary({{"connectionMethod", "ADAPTIVE"}});
            }),
            failed);
  EXPECT_EQ(errorText([] {
              ConnectionStats::fromJsonDictionary({{"server", "1"}, {"connectionType", "Manual"}});
            }),
            failed);
  EXPECT_EQ(errorText([] {
              StatusRequest::fromJsonDictionary({{"errorDetails", "connectionRefused"}});
            }),
            failed);
  // fromJsonData first parses raw JSON text and then fails on the enumeration in the same way.
  EXPECT_EQ(errorText([] { AllowUserResponse::fromJsonData(R"({"status":"CONNECT_allowed"})"); }),
            failed);
}

// getDescription writes one line per set field in field-number order, each line starting with the
// prefix and a blank; numbers and strings end with a blank before the newline, while enumerations
// print as a dot and the lowerCamel case name with no blank.
TEST(ConnectionStatsTest, DescribesNumbersWithATrailingBlankAndEnumerationsWithout) {
  EXPECT_EQ(AllowUserResponse::getBuilder()
                .setStatus(CONNECT_NOT_SUPPORTED_COUNTRY)
                .build()
                .getDescription(""),
            " status: .connectNotSupportedCountry\n");
  EXPECT_EQ(
      ConnectionStats::getBuilder().setConnectionType(MANUAL).setServer(5).build().getDescription(
          ""),
      " server: 5 \n connectionType: .manual\n");
  // A nested message becomes a block whose inner lines gain two columns and whose closing brace
  // lines up with the field name.
  EXPECT_EQ(StatusRequest::getBuilder().setIdentity(named("abc")).build().getDescription(""),
            " identity {\n   vpnName: abc \n }\n");
  EXPECT_EQ(
      StatusRequest::getBuilder().setErrorDetails(ConnectionTimeout).build().getDescription(""),
      " errorDetails: .connectionTimeout\n");
  // A negative connectionTime prints as -2, not in its zigzag form.
  EXPECT_EQ(ConnectionStats::getBuilder()
                .setConnectionTime(-2)
                .setConnectionMethod(IPAPI)
                .setClientOriginCountry("DE")
                .setClientOriginCity("Bonn")
                .build()
                .getDescription(""),
            " connectionTime: -2 \n connectionMethod: .ipapi\n clientOriginCountry: DE \n"
            " clientOriginCity: Bonn \n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
