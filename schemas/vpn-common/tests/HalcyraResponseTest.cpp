/*
 * Exercises HalcyraRequest, HalcyraResponse and Vpnstatus: field-ordered wire bytes, unknown
 * enumeration numbers, merging of repeated nested records, defaults and clearing, and the JSON and
 * description forms. Messages are built with getBuilder() chains or parsed from hex through the
 * shared helpers, and unknown fields are inspected through the protobuf unknown_fields() accessor.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::encoded;
using schemas::testing::errorText;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// Builds a status holding only server, which is zigzag encoded at field 1.
Vpnstatus withServer(std::int64_t server) {
  return Vpnstatus::getBuilder().setServer(server).build();
}

TEST(HalcyraResponseTest, WritesEnvelopesAndStatusRecordsInFieldOrder) {
  // Vpnstatus uses fields 1, 9 and 10, so status appears under tag 48 and userLogId under 52.
  schemas::testing::expectWritten({
      {"empty request", [] { return encoded(HalcyraRequest()); }, ""},
      {"empty response", [] { return encoded(HalcyraResponse()); }, ""},
      {"empty status", [] { return encoded(Vpnstatus()); }, ""},
      {"server -1", [] { return encoded(withServer(-1)); }, "08 01"},
      {"server 1", [] { return encoded(withServer(1)); }, "08 02"},
      {"status unknown", [] { return encoded(Vpnstatus::getBuilder().setStatus(UNKNOWN).build()); },
       "48 0D"},
      {"user log id", [] { return encoded(Vpnstatus::getBuilder().setUserLogId("abc").build()); },
       "52 03 61 62 63"},
      {"whole status record",
       [] {
         // Even with the setters reversed, server 2 leads as 04, followed by the status number 10
         // and then the user log id.
         return encoded(Vpnstatus::getBuilder()
                            .setUserLogId("u")
                            .setStatus(SERVICE_UNAVAIL_IN_CLIENT_LOCATION)
                            .setServer(2)
                            .build());
       },
       "08 04 48 10 52 01 75"},
      {"response with empty status",
       [] { return encoded(HalcyraResponse::getBuilder().setStatus(Vpnstatus()).build()); },
       "0A 00"},
      {"response with empty settings",
       [] { return encoded(HalcyraResponse::getBuilder().setSettings(Vpnsettings()).build()); },
       "12 00"},
      {"request",
       [] {
         // The identity goes first at field 1, holding vpnName under 22, then type at field 2 with
         // CONNECTION_INFO as 3.
         return encoded(HalcyraRequest::getBuilder()
                            .setType(CONNECTION_INFO)
                            .setIdentity(Hlidentity::getBuilder().setVpnName("v").build())
                            .build());
       },
       "0A 03 22 01 76 10 03"},
  });
}

// An enumeration number with no case leaves the field unset but can still be read from
// unknown_fields() and is re-emitted.
TEST(HalcyraResponseTest, NumbersOutsideAnEnumerationStayUnknownFields) {
  const HalcyraRequest request = parsedHex<HalcyraRequest>("10 07");
  EXPECT_FALSE(request.hasType());
  EXPECT_EQ(request.unknown_fields().field(0).varint(), 7u);
  EXPECT_EQ(rewritten<HalcyraRequest>("10 07"), "10 07");

  // -1 comes back as the same ten-byte varint, after the known fields.
  const char* minusOne = "48 FF FF FF FF FF FF FF FF FF 01 08 02";
  const Vpnstatus status = parsedHex<Vpnstatus>(minusOne);
  EXPECT_FALSE(status.hasStatus());
  EXPECT_EQ(status.status(), UNKNOWN);
  // The unknown varint holds -1 sign-extended to 64 bits, so casting it back gives -1.
  EXPECT_EQ(static_cast<std::int64_t>(status.unknown_fields().field(0).varint()), -1);
  // Status 3 below names a case, so 48 03 stays a known field and only 10 05 trails it.
  EXPECT_EQ(rewritten<Vpnstatus>(minusOne), "08 02 48 FF FF FF FF FF FF FF FF FF 01");
  // The extension range 2 to 8 has no registered extension.
  EXPECT_EQ(rewritten<Vpnstatus>("10 05 48 03 08 02"), "08 02 48 03 10 05");
}

// One status record with server 5 (zigzag 0A) and one with userLogId x merge into a single record
// of length 5 when rewritten.
TEST(HalcyraResponseTest, RepeatedNestedRecordsMergeIntoOne) {
  // A status record with only the server, then one with only the user log id.
  const HalcyraResponse response = parsedHex<HalcyraResponse>("0A 02 08 0A 0A 03 52 01 78");
  EXPECT_EQ(response.status().server(), 5);
  EXPECT_EQ(response.status().userLogId(), "x");
  EXPECT_EQ(schemas::testing::rewritten<HalcyraResponse>("0A 02 08 0A 0A 03 52 01 78"),
            "0A 05 08 0A 52 01 78");

  HalcyraResponse::Builder builder;
  // mergeStatus merges into the held status field by field, keeping server 5 and adding the user
  // log id.
  builder.setStatus(withServer(5)).mergeStatus(Vpnstatus::getBuilder().setUserLogId("y").build());
  EXPECT_EQ(builder.build().status(),
            Vpnstatus::getBuilder().setServer(5).setUserLogId("y").build());
}

// The clear methods return the builder so that calls chain; they drop presence and restore the
// default reading.
TEST(HalcyraResponseTest, UnsetFieldsReadTheirDefaultsAndClearingRestoresThem) {
  EXPECT_EQ(HalcyraRequest().type(), ERROR_S);
  EXPECT_EQ(Vpnstatus().status(), UNKNOWN);
  auto request = HalcyraRequest::getBuilder().setType(CONNECTION_INFO);
  request.clearType();
  EXPECT_FALSE(request.hasType());
  EXPECT_EQ(request.type(), ERROR_S);
  auto status = Vpnstatus::getBuilder().setStatus(SERVER_FULL).setServer(3);
  status.clearStatus().clearServer();
  EXPECT_EQ(status.build(), Vpnstatus());
  EXPECT_EQ(status.status(), UNKNOWN);
  // Set to the default, a field is present.
  EXPECT_NE(Vpnstatus::getBuilder().setStatus(UNKNOWN).build(), Vpnstatus());
}

// The int64 server is written as text and read back from text, and empty nested messages become
// empty objects.
TEST(HalcyraResponseTest, JsonFormWritesServerAsTextAndEnumerationsByTheirTextForm) {
  EXPECT_EQ(HalcyraRequest().toJsonDictionary(), json::object());
  EXPECT_EQ(HalcyraResponse().toJsonDictionary(), json::object());
  EXPECT_EQ(Vpnstatus().toJsonDictionary(), json::object());
  EXPECT_EQ(withServer(-42).toJsonDictionary(), json({{"server", "-42"}}));
  EXPECT_EQ(Vpnstatus::fromJsonDictionary({{"server", "-42"}}), withServer(-42));
  EXPECT_EQ(HalcyraResponse::getBuilder()
                .setStatus(Vpnstatus::getBuilder().setStatus(UNKNOWN).setUserLogId("u").build())
                .setSettings(Vpnsettings())
                .build()
                .toJsonDictionary(),
            json({{"status", {{"status", "UNKNOWN"}, {"userLogId", "u"}}},
                  {"settings", json::object()}}));
  EXPECT_EQ(HalcyraRequest::getBuilder().setType(ERROR_S).build().toJsonDictionary(),
            json({{"type", "ERROR_S"}}));
}

// Numbers where text is expected are skipped, while an enumeration text that matches no case
// throws, even from inside a nested status.
TEST(HalcyraResponseTest, JsonDecoderSkipsWrongKindsAndRejectsUnknownTexts) {
  EXPECT_FALSE(HalcyraRequest::fromJsonDictionary({{"type", 2}}).hasType());
  EXPECT_EQ(HalcyraRequest::fromJsonDictionary({{"type", "ERROR_S"}}).type(), ERROR_S);
  EXPECT_EQ(errorText([] {
              HalcyraRequest::fromJsonDictionary({{"type", "error_s"}});
            }),
            "Conversion String to Enum has failed.");
  EXPECT_EQ(errorText([] {
              HalcyraResponse::fromJsonDictionary({{"status", {{"status", "SERVER FULL"}}}});
            }),
            "Conversion String to Enum has failed.");
  // A bare string is no object, so no status is set.
  EXPECT_FALSE(HalcyraResponse::fromJsonDictionary({{"status", "UNKNOWN"}}).hasStatus());
  EXPECT_EQ(Vpnstatus::fromJsonDictionary({{"server", "+7"}}).server(), 7);
  EXPECT_FALSE(Vpnstatus::fromJsonDictionary({{"server", 7}}).hasServer());
  // Text that is no decimal number is skipped, and the rest is still read.
  const Vpnstatus skipped = Vpnstatus::fromJsonDictionary({{"server", "7a"}, {"userLogId", "u"}});
  EXPECT_FALSE(skipped.hasServer());
  EXPECT_EQ(skipped.userLogId(), "u");
  // fromJsonData reads a nested identity from raw JSON text.
  EXPECT_EQ(HalcyraRequest::fromJsonData(R"({"identity":{"vpnName":"v"},"type":"CONNECTION_INFO"})")
                .identity()
                .vpnName(),
            "v");
}

// The prefix comes before the blank that each line begins with, so a prefix of one blank gives
// two; enumerations print in lowerCamel form after a dot.
TEST(HalcyraResponseTest, DescribesServerStatusAndNestedBlocks) {
  EXPECT_EQ(withServer(5).getDescription(""), " server: 5 \n");
  EXPECT_EQ(Vpnstatus::getBuilder()
                .setServer(-5)
                .setStatus(MISSING_FIELDS)
                .setUserLogId("u")
                .build()
                .getDescription(""),
            " server: -5 \n status: .missingFields\n userLogId: u \n");
  EXPECT_EQ(HalcyraResponse::getBuilder().setStatus(withServer(1)).build().getDescription(""),
            " status {\n   server: 1 \n }\n");
  EXPECT_EQ(HalcyraRequest::getBuilder().setType(ERROR_S).build().getDescription(" "),
            "  type: .errorS\n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
