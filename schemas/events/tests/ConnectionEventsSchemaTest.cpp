/*
 * Fixes the protobuf wire form of the connection-event schema by serializing messages to hex with
 * serializedHex and parsing hex through fromHex. Known fields are written in ascending field
 * number whatever order they were set in, and a set field is written even at its default. Parsing
 * keeps three kinds of input as unknown fields: enumeration numbers outside the schema, undefined
 * field numbers and wrong wire types. Unknown fields are written back after the known ones, in the
 * order they arrived.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace com::korvel::vpn::analytics::client {
namespace {

using schemas::testing::fromHex;
using schemas::testing::serializedHex;

TEST(ConnectionEventsSchemaTest, WritesPresentFieldsInFieldNumberOrder) {
  struct Case {
    const char* name;
    std::function<std::string()> serialize;
    const char* hex;
  };
  // A tag is field number << 3 | wire type, so 0x40 is field 8 (protoVersion) as a varint and 0x0A
  // is field 1 length-delimited.
  const Case cases[] = {
      {"nothing set", [] { return serializedHex(HlConnectionParams()); }, ""},
      {"protoVersion 13",
       [] {
         HlConnectionParams m;
         m.set_protoversion(13);
         return serializedHex(m);
       },
       "40 0D"},
      {"negative int32 takes ten bytes",
       [] {
         HlConnectionParams m;
         // int32 -1 is sign-extended to 64 bits before varint encoding, hence nine 0xFF bytes and
         // a final 0x01.
         m.set_protoversion(-1);
         return serializedHex(m);
       },
       "40 FF FF FF FF FF FF FF FF FF 01"},
      {"interface stack unpacked, in element order",
       [] {
         MobileParams m;
         // 0x20 is field 4 as a varint; each element (WIFI 2, ETHERNET 5) gets its own tag rather
         // than one packed block.
         m.add_networkinterfacestack(WIFI);
         m.add_networkinterfacestack(ETHERNET);
         return serializedHex(m);
       },
       "20 02 20 05"},
      {"double little-endian",
       [] {
         VpnInfo m;
         // 1.5 is the IEEE double 0x3FF8000000000000, written low byte first after tag 0x41 (field
         // 8, 64-bit type).
         m.set_packetloss(1.5);
         return serializedHex(m);
       },
       "41 00 00 00 00 00 00 F8 3F"},
      {"negative int64",
       [] {
         VpnInfo m;
         // -5 in two's complement gives low byte 0xFB, then eight 0xFF and a final 0x01 after tag
         // 0x18 (field 3).
         m.set_latencykorvel(-5);
         return serializedHex(m);
       },
       "18 FB FF FF FF FF FF FF FF FF 01"},
      {"present but empty sub-message",
       [] {
         HlConnectionParams m;
         // mutable_vpninfo alone marks the sub-message present, so tag 0x0A with length 0 is
         // written.
         m.mutable_vpninfo();
         return serializedHex(m);
       },
       "0A 00"},
      {"default value still written when set",
       [] {
         HlConnectionParams m;
         // USER is also what source() returns when unset, yet it is written because the field's
         // presence bit is set.
         m.set_source(USER);
         return serializedHex(m);
       },
       "20 01"},
      {"reachability word as a plain number",
       [] {
         MobileParams m;
         // Reachable | IsWAN is 2 + 262144 = 262146, whose varint is 82 80 10: low seven bits 0x02
         // with the continuation bit, then 0 with it, then 16.
         m.set_reachabilityflags(static_cast<std::uint32_t>(Reachable | IsWAN));
         return serializedHex(m);
       },
       "30 82 80 10"},
      {"every root field, numbers ascending whatever the declaration order",
       [] {
         // Fields are set from the highest number (12) down to the lowest, yet the output runs 1,
         // 2, 3, 4, 5, 8, 9, 10, 11, 12.
         HlConnectionParams m;
         m.set_correlationid("c");
         m.mutable_geo()->set_firsttext("g");
         m.set_opaquedata("o");
         m.mutable_mobileparams()->set_mnc("m");
         m.mutable_vpninfo()->set_serveraddress("v");
         m.mutable_error()->set_code("e");
         m.mutable_openvpnclient()->set_connectionmethod(METHOD_FIVE);
         m.set_vpntechnology(IPsec_IKEv1_cert);
         m.set_source(SYSTEM);
         m.set_protoversion(2);
         return serializedHex(m);
       },
       "0A 03 0A 01 76 12 03 1A 01 6D 1A 03 0A 01 65 20 02 28 02 40 02 4A 02 10 05 "
       "52 01 6F 5A 03 0A 01 67 62 01 63"},
      {"nested optimal location and error text",
       [] {
         // eventDuration (field 7) is set after optimalLocation (field 9) but written first;
         // inside error, severity (field 3) comes before extraText (field 6).
         VpnInfo m;
         m.mutable_optimallocation()->set_kind(KIND_TWO);
         m.set_eventduration(3);
         HlConnectionParams root;
         *root.mutable_vpninfo() = m;
         root.mutable_error()->set_extratext("x");
         root.mutable_error()->set_severity(Warning);
         return serializedHex(root);
       },
       "0A 06 38 03 4A 02 08 02 1A 05 18 02 32 01 78"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.serialize(), c.hex) << c.name;
}

TEST(ConnectionEventsSchemaTest, ReadsKnownFieldsAndWritesTheRestBackAfterThem) {
  struct Case {
    const char* name;
    const char* input;
    std::function<void(const HlConnectionParams&)> check;
    const char* rewritten;
  };
  // Unknown data is not sorted. Root fields 6 and 7 move behind field 8, and inside VpnInfo the
  // unknown 6 and 5 keep their input order behind field 1. Tag 0x42 is field 8 with
  // length-delimited type, so it is not read as protoVersion.
  const Case cases[] = {
      {"source out of range stays absent", "20 07",
       [](const HlConnectionParams& m) {
         // 7 names no source case, so the field stays absent, source() falls back to the default,
         // and the number survives as unknown data.
         EXPECT_FALSE(m.has_source());
         EXPECT_EQ(m.source(), USER);
       },
       "20 07"},
      {"correlation id after the OpenVPN client", "4A 02 0A 00 62 02 69 64",
       [](const HlConnectionParams& m) {
         EXPECT_EQ(m.correlationid(), "id");
         EXPECT_TRUE(m.has_openvpnclient());
       },
       "4A 02 0A 00 62 02 69 64"},
      {"undefined numbers 6 and 7 after the defined fields", "30 01 3A 00 40 0D",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.protoversion(), 13); }, "40 0D 30 01 3A 00"},
      {"undefined numbers 5 and 6 of VpnInfo", "0A 08 30 05 2A 01 61 0A 01 62",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.vpninfo().serveraddress(), "b"); },
       "0A 08 0A 01 62 30 05 2A 01 61"},
      {"defined number with another wire type", "42 01 00",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.has_protoversion()); }, "42 01 00"},
      {"last number wins", "40 01 40 02",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.protoversion(), 2); }, "40 02"},
      {"a sub-message given twice merges", "0A 05 0A 01 61 18 01 0A 02 18 05",
       [](const HlConnectionParams& m) {
         // The two vpnInfo occurrences merge: serverAddress comes only from the first, and field 3
         // is 1 in the first and 5 in the second, so 5 is kept, and one combined sub-message is
         // written.
         EXPECT_EQ(m.vpninfo().serveraddress(), "a");
         EXPECT_EQ(m.vpninfo().latencykorvel(), 5);
       },
       "0A 05 0A 01 61 18 05"},
  };
  for (const Case& c : cases) {
    HlConnectionParams message;
    // ASSERT stops at a parse failure so the checks never run on a message the parse rejected.
    ASSERT_TRUE(message.ParseFromString(fromHex(c.input))) << c.name;
    c.check(message);
    EXPECT_EQ(serializedHex(message), c.rewritten) << c.name;
  }
}

// In MobileParams 0x28 is field 5 (radio technology) and 0x20 is field 4 (interface stack).
// Numbers outside the enumerations, 18 and 12 here, leave the fields unset but stay as unknown
// data, and elements from separate occurrences accumulate.
TEST(ConnectionEventsSchemaTest, MobileParamsKeepsOnlyEnumerationNumbersItKnows) {
  struct Case {
    const char* name;
    const char* input;
    int stackSize;
    bool hasRadio;
    const char* rewritten;
  };
  const Case cases[] = {
      {"radio technology 18", "28 12", 0, false, "28 12"},
      {"interface 12", "20 0C", 0, false, "20 0C"},
      {"elements of both occurrences", "20 02 20 05", 2, false, "20 02 20 05"},
      {"last known radio technology", "28 10", 0, true, "28 10"},
  };
  for (const Case& c : cases) {
    MobileParams message;
    ASSERT_TRUE(message.ParseFromString(fromHex(c.input))) << c.name;
    EXPECT_EQ(message.networkinterfacestack_size(), c.stackSize) << c.name;
    EXPECT_EQ(message.has_radiotechnology(), c.hasRadio) << c.name;
    EXPECT_EQ(serializedHex(message), c.rewritten) << c.name;
  }

  // The packed form is accepted as well; what becomes of an unknown element in it is
  // the runtime's affair.
  MobileParams packed;
  // 0x22 is field 4 length-delimited, the packed form; of its two elements only 2 (WIFI) is a
  // known interface.
  ASSERT_TRUE(packed.ParseFromString(fromHex("22 02 02 63")));
  ASSERT_EQ(packed.networkinterfacestack_size(), 1);
  EXPECT_EQ(packed.networkinterfacestack(0), WIFI);
  // ParseFromString clears the message first, so this parse starts empty; it yields 2 and 5, which
  // are written back unpacked.
  ASSERT_TRUE(packed.ParseFromString(fromHex("22 02 02 05")));
  EXPECT_EQ(packed.networkinterfacestack_size(), 2);
  EXPECT_EQ(serializedHex(packed), "20 02 20 05");
}

// Each input breaks the wire rules, so ParseFromString must return false.
TEST(ConnectionEventsSchemaTest, MalformedInputFailsTheParse) {
  const char* inputs[] = {
      "0A 05 0A 01",                          // sub-message longer than the input
      "40",                                   // tag without its value
      "40 FF FF FF FF FF FF FF FF FF FF 01",  // varint beyond ten bytes
      "12 02 0A 05",                          // nested string runs past its message
  };
  for (const char* input : inputs) {
    HlConnectionParams message;
    EXPECT_FALSE(message.ParseFromString(fromHex(input))) << input;
  }
}

// Absent enumerations read as the cases shown here and absent sub-messages as default instances,
// without becoming present. IsInitialized holds with nothing set, so no field is required.
TEST(ConnectionEventsSchemaTest, AbsentFieldsReadAsTheirDefaults) {
  const HlConnectionParams root;
  EXPECT_EQ(root.source(), USER);
  EXPECT_EQ(root.vpntechnology(), OpenVPN);
  EXPECT_FALSE(root.has_vpninfo());
  EXPECT_EQ(root.vpninfo().optimallocation().kind(), KIND_ONE);
  EXPECT_EQ(root.mobileparams().radiotechnology(), GPRS);
  EXPECT_EQ(root.openvpnclient().connectionmethod(), Adaptive);
  EXPECT_EQ(root.error().severity(), Blocker);
  EXPECT_TRUE(root.IsInitialized());
}

TEST(ConnectionEventsSchemaTest, TypeNamesCarryThePackage) {
  const std::string package = "com.korvel.vpn.analytics.client.";
  // GetTypeName returns the full name, the package followed by the message name.
  EXPECT_EQ(HlConnectionParams().GetTypeName(), package + "HlConnectionParams");
  EXPECT_EQ(MobileParams().GetTypeName(), package + "MobileParams");
  EXPECT_EQ(OpenVpnClient().GetTypeName(), package + "OpenVpnClient");
  EXPECT_EQ(OptimalLocation().GetTypeName(), package + "OptimalLocation");
  EXPECT_EQ(VpnInfo().GetTypeName(), package + "VpnInfo");
  EXPECT_EQ(Error().GetTypeName(), package + "Error");
  EXPECT_EQ(Geo().GetTypeName(), package + "Geo");
}

}  // namespace
}  // namespace com::korvel::vpn::analytics::client
