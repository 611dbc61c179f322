/*
 * Fixes the byte-level layout of the telemetry messages, using hand-written byte lists. The tests
 * check that full type names carry the package and that each message writes fields in increasing
 * field-number order, whatever order the setters ran in. They check that nested records and events
 * are length-prefixed, that repeated event types are packed, and that time fields are
 * zigzag-encoded. An absent enum must read 1, and unknown enum values and fields must be kept and
 * written after the known ones.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "korvel_analytics_sender.pb.h"
#include "schemas/testing/WireHex.h"

namespace proto = com::korvel::analytics::sender::proto;

namespace {

using schemas::testing::bytes;

TEST(TelemetrySchemaTest, FullTypeNamesCarryThePackage) {
  EXPECT_EQ(proto::Envelope().GetTypeName(), "com.korvel.analytics.sender.proto.Envelope");
  EXPECT_EQ(proto::Record().GetTypeName(), "com.korvel.analytics.sender.proto.Record");
  EXPECT_EQ(proto::Event().GetTypeName(), "com.korvel.analytics.sender.proto.Event");
  EXPECT_EQ(proto::CustomParam().GetTypeName(), "com.korvel.analytics.sender.proto.CustomParam");
  EXPECT_EQ(proto::Identity().GetTypeName(), "com.korvel.analytics.sender.proto.Identity");
  EXPECT_EQ(proto::Product().GetTypeName(), "com.korvel.analytics.sender.proto.Product");
  EXPECT_EQ(proto::Connection().GetTypeName(), "com.korvel.analytics.sender.proto.Connection");
}

TEST(TelemetrySchemaTest, IdentityFieldsGoToTheirNumbersInOrder) {
  proto::Identity identity;
  // The setters run in a different order from the one the expected bytes list the fields in, so
  // writing follows field number, not call order.
  identity.set_machine_id("m");
  identity.set_vpn_name("v");
  identity.set_hwid_short("s");
  identity.set_guid("G");
  identity.set_hwid("h");
  identity.set_brushvane("b");
  identity.set_auid("a");
  identity.set_facebook(5);
  identity.set_google("g");
  identity.set_recno("r");
  identity.set_uuid("u");
  EXPECT_EQ(
      identity.SerializeAsString(),
      bytes({0x12, 1, 'u', 0x1A, 1, 'r', 0x22, 1, 'g', 0x28, 5, 0x32, 1,    'a',  0x3A, 1,  'b',
             0x42, 1, 'h', 0x4A, 1, 'G', 0x62, 1, 's', 0x6A, 1, 'v',  0x8A, 0x01, 1,    'm'}));
}

TEST(TelemetrySchemaTest, ProductAndConnectionFieldsGoToTheirNumbersInOrder) {
  proto::Product product;
  product.set_partner_id("p");
  product.set_internal_version(723);
  product.set_variant(1);
  product.set_code(80);
  product.set_build_variant(1);
  product.set_platform_version("12");
  product.set_platform(proto::PLATFORM_DESKTOP);
  // The version string holds an embedded zero byte, which a length-delimited field keeps; the
  // length prefix counts all four bytes.
  product.set_version(std::string("4.8\0", 4));
  EXPECT_EQ(product.SerializeAsString(),
            bytes({0x12, 4, '4',  '.', '8',  0, 0x18, 2,    0x22, 2,    '1', '2',
                   0x30, 1, 0x38, 80,  0x40, 1, 0x48, 0xD3, 0x05, 0x52, 1,   'p'}));

  proto::Connection connection;
  // The address fields are byte strings, written as their length followed by the bytes unchanged.
  connection.set_ip6(std::string(16, '\x01'));
  connection.set_ip(bytes({10, 0, 0, 1}));
  connection.set_reception_time(3);
  connection.set_send_time(2);
  connection.set_origin(proto::ORIGIN_CLIENT);
  const std::string expected =
      bytes({0x08, 1, 0x10, 2, 0x18, 3, 0x22, 4, 10, 0, 0, 1, 0x2A, 16}) + std::string(16, '\x01');
  EXPECT_EQ(connection.SerializeAsString(), expected);
}

TEST(TelemetrySchemaTest, RecordAndEnvelopeNestTheirMessages) {
  proto::Envelope envelope;
  proto::Record* record = envelope.add_record();
  record->mutable_connection()->set_send_time(1);
  // The record's sub-messages are set out of field order. The envelope nests the record under
  // field 1, with a length covering everything inside it.
  record->set_proto_version(15);
  record->mutable_product()->set_code(80);
  record->add_event()->set_blob_type(1);
  record->mutable_identity()->set_guid("G");
  EXPECT_EQ(envelope.SerializeAsString(),
            bytes({0x0A, 19, 0x0A, 3,  0x4A, 1,  'G',  0x12, 2,    0x60, 1,
                   0x22, 2,  0x38, 80, 0x40, 15, 0x52, 2,    0x10, 1}));
}

TEST(TelemetrySchemaTest, EventTypesArePackedAndTimesAreZigZag) {
  proto::Event event;
  event.add_type(13);
  event.add_type(0);
  event.add_type(4);
  // Zigzag maps -1 to 1 and -60 to 119, so small negative times stay one byte; 60 maps to 120.
  event.set_time(-1);
  event.set_time_zone(-60);
  EXPECT_EQ(event.SerializeAsString(), bytes({0x0A, 3, 13, 0, 4, 0x10, 1, 0x28, 119}));

  event.Clear();
  // A negative type is not zigzag-encoded, so it takes a ten-byte varint inside the packed run,
  // and the run's length prefix counts those ten bytes.
  event.add_type(-7);
  event.set_time_zone(60);
  EXPECT_EQ(event.SerializeAsString(), bytes({0x0A, 10, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0x01, 0x28, 120}));

  // A reader also takes one varint per element.
  proto::Event unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(bytes({0x08, 13, 0x08, 0, 0x08, 4})));
  ASSERT_EQ(unpacked.type_size(), 3);
  EXPECT_EQ(unpacked.type(0), 13);
  EXPECT_EQ(unpacked.type(2), 4);
}

TEST(TelemetrySchemaTest, EventParamsAndBlobKeepTheirOrderAndAnEmptyBlobIsPresent) {
  proto::Event event;
  proto::CustomParam* param = event.add_params();
  param->set_key("k");
  // The zero number and the empty blob are both still written, the blob as a zero length, because
  // these fields track presence.
  param->set_num_value(0);
  event.set_blob("");
  event.set_blob_type(3);
  EXPECT_EQ(event.SerializeAsString(), bytes({0x1A, 5, 0x0A, 1, 'k', 0x18, 0, 0x5A, 0, 0x60, 3}));
}

TEST(TelemetrySchemaTest, UnsetEnumsReadAsOne) {
  proto::Product product;
  proto::Connection connection;
  ASSERT_TRUE(product.ParseFromString(""));
  ASSERT_TRUE(connection.ParseFromString(""));
  EXPECT_FALSE(product.has_platform());
  // Both enums read 1 when absent, not 0.
  EXPECT_EQ(product.platform(), 1);
  EXPECT_FALSE(connection.has_origin());
  EXPECT_EQ(connection.origin(), 1);
}

TEST(TelemetrySchemaTest, UnknownEnumValuesAndFieldsTravelOnAfterTheKnownFields) {
  // Field 99 (unknown) comes first on the wire, then a platform of 9 and a code.
  const std::string unknownField = bytes({0x98, 0x06, 0x2A});
  proto::Product product;
  ASSERT_TRUE(product.ParseFromString(unknownField + bytes({0x18, 9, 0x38, 80})));
  // Platform 9 is not admitted, so the field stays absent and the 9 joins the unknown field 99.
  // Both are written after the known code, in the order they were read.
  EXPECT_FALSE(product.has_platform());
  EXPECT_EQ(product.code(), 80);
  EXPECT_EQ(product.SerializeAsString(), bytes({0x38, 80}) + unknownField + bytes({0x18, 9}));

  proto::Connection connection;
  // Origin 4 is likewise rejected and written after send time, even though it came first on input.
  ASSERT_TRUE(connection.ParseFromString(bytes({0x08, 4, 0x10, 7})));
  EXPECT_FALSE(connection.has_origin());
  EXPECT_EQ(connection.send_time(), 7);
  EXPECT_EQ(connection.SerializeAsString(), bytes({0x10, 7, 0x08, 4}));
}

TEST(TelemetrySchemaTest, AnEmptyEnvelopeIsZeroBytesAndZeroBytesAnEmptyEnvelope) {
  proto::Envelope envelope;
  EXPECT_EQ(envelope.SerializeAsString(), "");
  envelope.add_record();
  // Parsing first clears the message, so the record added just before it is gone.
  ASSERT_TRUE(envelope.ParseFromString(""));
  EXPECT_EQ(envelope.record_size(), 0);
}

}  // namespace
