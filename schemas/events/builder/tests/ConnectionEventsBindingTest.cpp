/*
 * Tests the generated builder binding for the connection-events messages. It checks encoding
 * against expected hex, and parsing that keeps unknown fields and writes them back after the known
 * ones. It also covers rejection of malformed input, byte-for-byte agreement with the protobuf
 * lite classes, text descriptions, equality and hashing, sub-builders, delimited streams, enum
 * number lookup and class names. The table-driven tests run their cases in a loop and stream each
 * case's name into the failure message. Helpers from schemas::testing convert between bytes and
 * spaced upper-case hex.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "PemmitHalcyraConnectionsEventsBinding.pb.h"
#include "msgkit/EnumText.h"
#include "msgkit/Error.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Vpn::Analytics::Client {
namespace {

namespace lite = com::korvel::vpn::analytics::client;
using schemas::testing::encodedHex;
using schemas::testing::fromHex;
using schemas::testing::toHex;
using schemas::testing::written;

// Builds a MobileParams holding only the given interface stack.
MobileParams mobileWithStack(std::vector<NetworkInterfaceType> stack) {
  return MobileParams::getBuilder().setNetworkInterfaceStack(std::move(stack)).build();
}

TEST(ConnectionEventsBindingTest, WritesPresentFieldsInFieldNumberOrder) {
  // Each case holds an encoder that runs only inside the loop, and the hex it must produce. An
  // empty expectation means a message with no field present writes no bytes at all.
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    const char* hex;
  };
  const Case cases[] = {
      {"nothing set", [] { return encodedHex(HlConnectionParams()); }, ""},
      {"protoVersion 13",
       [] { return encodedHex(HlConnectionParams::getBuilder().setProtoVersion(13).build()); },
       "40 0D"},
      {"negative int32 takes ten bytes",
       [] { return encodedHex(HlConnectionParams::getBuilder().setProtoVersion(-1).build()); },
       "40 FF FF FF FF FF FF FF FF FF 01"},
      {"interface stack unpacked",
       [] {
         // Each stack entry carries its own key in the expected hex, so the repeated enum is
         // written unpacked, one key per element.
         return encodedHex(mobileWithStack({WIFI, ETHERNET}));
       },
       "20 02 20 05"},
      {"double little-endian",
       [] { return encodedHex(VpnInfo::getBuilder().setPacketLoss(1.5).build()); },
       "41 00 00 00 00 00 00 F8 3F"},
      {"present but empty sub-message",
       [] { return encodedHex(HlConnectionParams::getBuilder().setVpnInfo(VpnInfo()).build()); },
       "0A 00"},
      {"every root field, numbers ascending",
       [] {
         // The setters are called out of field-number order, yet the expected hex ascends by field
         // number. Each sub-message appears as a length-prefixed group.
         return encodedHex(
             HlConnectionParams::getBuilder()
                 .setOpenvpnClient(OpenVpnClient::getBuilder().setConnectionMethod(IPAPI).build())
                 .setProtoVersion(2)
                 .setVpnTechnology(IPsec_IKEv2_PSK)
                 .setSource(CLIENT)
                 .setError(Error::getBuilder().setDescription("d").setSeverity(Warning).build())
                 .setMobileParams(MobileParams::getBuilder().setReachabilityFlags(2).build())
                 .setVpnInfo(VpnInfo::getBuilder().setEventDuration(7).build())
                 .build());
       },
       "0A 02 38 07 12 02 30 02 1A 05 18 02 22 01 64 20 03 28 03 40 02 4A 02 10 02"},
  };
  // The streamed name tells which row of the table failed.
  for (const Case& c : cases) EXPECT_EQ(c.encode(), c.hex) << c.name;
}

// Each case parses the input, checks known fields with its lambda, then re-encodes. Fields the
// binding does not read, including enum values outside their enumeration, are kept as raw bytes
// and written after the known fields, so the rewrite can be ordered differently from the input.
TEST(ConnectionEventsBindingTest, ReadsKnownFieldsAndWritesTheRestBackAfterThem) {
  struct Case {
    const char* name;
    const char* input;
    std::function<void(const HlConnectionParams&)> check;
    const char* rewritten;
  };
  const Case cases[] = {
      {"correlation id is unknown here", "62 02 69 64 4A 00",
       [](const HlConnectionParams& m) { EXPECT_TRUE(m.hasOpenvpnClient()); }, "4A 00 62 02 69 64"},
      {"source out of range", "20 07",
       [](const HlConnectionParams& m) {
         // An enum number outside the enumeration does not set the field: hasSource() is false and
         // the getter falls back to USER. The raw bytes still come back in the rewrite.
         EXPECT_FALSE(m.hasSource());
         EXPECT_EQ(m.source(), USER);
       },
       "20 07"},
      {"negative source keeps its ten bytes", "20 FF FF FF FF FF FF FF FF FF 01",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.hasSource()); },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"undefined numbers 6 and 7", "30 01 3A 00 40 0D",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.protoVersion(), 13); }, "40 0D 30 01 3A 00"},
      {"undefined numbers 5 and 6 of VpnInfo", "0A 08 30 05 2A 01 61 0A 01 62",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.vpnInfo().serverAddress(), "b"); },
       "0A 08 0A 01 62 30 05 2A 01 61"},
      {"connection method 3 is unknown here", "4A 04 10 03 0A 00",
       [](const HlConnectionParams& m) {
         // An unknown connection method leaves that field unset inside the sub-message. Its bytes
         // stay in the sub-message and are written after the known build version.
         EXPECT_FALSE(m.openvpnClient().hasConnectionMethod());
         EXPECT_TRUE(m.openvpnClient().hasBuildVersion());
       },
       "4A 04 0A 00 10 03"},
      {"last number wins", "40 01 40 02",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.protoVersion(), 2); }, "40 02"},
      {"a sub-message given twice merges", "0A 05 0A 01 61 18 01 0A 02 18 05",
       [](const HlConnectionParams& m) {
         // Two occurrences of the same sub-message merge: the first supplies the address and the
         // second the latency. The rewrite emits one combined sub-message.
         EXPECT_EQ(m.vpnInfo().serverAddress(), "a");
         EXPECT_EQ(m.vpnInfo().latencyKorvel(), 5);
       },
       "0A 05 0A 01 61 18 05"},
  };
  // The re-encoding is compared with the expected rewrite rather than the input, because unknown
  // fields move behind the known ones.
  for (const Case& c : cases) {
    const auto message = HlConnectionParams::parseFrom(fromHex(c.input));
    c.check(message);
    EXPECT_EQ(encodedHex(message), c.rewritten) << c.name;
  }
}

TEST(ConnectionEventsBindingTest, MobileParamsTakesNeitherPackedListsNorUnknownNumbers) {
  struct Case {
    const char* name;
    const char* input;
    int stackSize;
    const char* rewritten;
  };
  const Case cases[] = {
      {"packed form stays unknown", "22 02 02 05 0A 01 61", 0, "0A 01 61 22 02 02 05"},
      {"radio technology 18", "28 12", 0, "28 12"},
      {"interface 12 between known ones", "20 02 20 0C 20 05", 2, "20 02 20 05 20 0C"},
  };
  for (const Case& c : cases) {
    const auto message = MobileParams::parseFrom(fromHex(c.input));
    // stackSize counts only entries decoded as known enum values. In the third case the unknown
    // interface is left out of the list and moved to the end of the rewrite.
    EXPECT_EQ(message.networkInterfaceStack().size(), c.stackSize) << c.name;
    // No case carries a radio technology the enumeration defines, so the field is absent in each
    // of them.
    EXPECT_FALSE(message.hasRadioTechnology()) << c.name;
    EXPECT_EQ(encodedHex(message), c.rewritten) << c.name;
  }
}

TEST(ConnectionEventsBindingTest, MalformedInputFails) {
  // Each input is malformed, and parseFrom throws msgkit::Error for it instead of returning a
  // partial message.
  for (const char* input : {"0A 05 0A 01", "40", "12 02 0A 05", "4A 80"}) {
    EXPECT_THROW(HlConnectionParams::parseFrom(fromHex(input)), msgkit::Error) << input;
  }
}

// The lite classes and this binding write the same bytes for the same values, and what
// this binding does not know passes through it unchanged.
TEST(ConnectionEventsBindingTest, SharesTheWireFormatWithTheLiteClasses) {
  // A lite message with one value per field, serialized by the protobuf library, is the reference
  // the builder's bytes must match.
  lite::HlConnectionParams event;
  event.set_protoversion(3);
  event.set_source(lite::SYSTEM);
  event.set_vpntechnology(lite::IPsec_IKEv1_cert);
  event.mutable_openvpnclient()->set_buildversion("2.4");
  event.mutable_openvpnclient()->set_connectionmethod(lite::IPAPI);
  event.mutable_error()->set_code("9013");
  event.mutable_error()->set_severity(lite::Warning);
  event.mutable_error()->set_description("failed");
  event.mutable_vpninfo()->set_serveraddress("s1.example");
  event.mutable_vpninfo()->set_serveripaddress(std::string("\x0A\x00\x00\x01", 4));
  event.mutable_vpninfo()->set_latencykorvel(-5);
  event.mutable_vpninfo()->set_packetloss(0.25);
  event.mutable_mobileparams()->add_networkinterfacestack(lite::WIFI);
  event.mutable_mobileparams()->set_reachabilityflags(262146);
  const std::string known = event.SerializeAsString();

  const auto built =
      HlConnectionParams::getBuilder()
          .setProtoVersion(3)
          .setSource(SYSTEM)
          .setVpnTechnology(IPsec_IKEv1_cert)
          .setOpenvpnClient(
              OpenVpnClient::getBuilder().setBuildVersion("2.4").setConnectionMethod(IPAPI).build())
          .setError(Error::getBuilder()
                        .setCode("9013")
                        .setSeverity(Warning)
                        .setDescription("failed")
                        .build())
          .setVpnInfo(VpnInfo::getBuilder()
                          .setServerAddress("s1.example")
                          .setServerIpAddress(std::string("\x0A\x00\x00\x01", 4))
                          .setLatencyKorvel(-5)
                          .setPacketLoss(0.25)
                          .build())
          .setMobileParams(MobileParams::getBuilder()
                               .setNetworkInterfaceStack({WIFI})
                               .setReachabilityFlags(262146)
                               .build())
          .build();
  // The built message must write exactly the lite bytes, and parsing those bytes must give back a
  // message equal to the built one.
  EXPECT_EQ(toHex(written(built)), toHex(known));
  EXPECT_EQ(HlConnectionParams::parseFrom(known), built);

  // The values set from here on are ones the binding does not read, so they exercise the
  // pass-through on a full event rather than on hand-made hex.
  event.mutable_vpninfo()->mutable_optimallocation()->set_kind(lite::KIND_TWO);
  event.mutable_error()->set_extratext("x");
  event.mutable_openvpnclient()->set_connectionmethod(lite::METHOD_FOUR);
  event.set_opaquedata("o");
  event.mutable_geo()->set_firstvalue(1.5);
  event.set_correlationid("ID-1");
  const std::string full = event.SerializeAsString();
  EXPECT_EQ(toHex(written(HlConnectionParams::parseFrom(full))), toHex(full));
}

TEST(ConnectionEventsBindingTest, DescribesPresentFieldsWithCaseNames) {
  // An empty message describes as an empty string. Otherwise each present field is one line that
  // starts with the indent plus a space: a two-space indent gives three leading spaces.
  EXPECT_EQ(HlConnectionParams().getDescription(""), "");
  EXPECT_EQ(HlConnectionParams::getBuilder().setProtoVersion(13).build().getDescription("  "),
            "   protoVersion: 13 \n");
  const auto event = HlConnectionParams::getBuilder()
                         .setMobileParams(MobileParams::getBuilder()
                                              .setNetworkInterfaceStack({WIFI, MOBILE_DUN})
                                              .setRadioTechnology(CDMA1X)
                                              .build())
                         .setVpnTechnology(OpenVPN)
                         .build();
  // Sub-messages open a brace block one level deeper, repeated entries carry their index, and enum
  // values print as a dot and a lower-camel-case name.
  EXPECT_EQ(event.getDescription(""),
            " mobileParams {\n"
            "   networkInterfaceStack[0]: .wifi\n"
            "   networkInterfaceStack[1]: .mobileDun\n"
            "   radioTechnology: .cdma1X\n"
            " }\n"
            " vpnTechnology: .openVpn\n");
}

TEST(ConnectionEventsBindingTest, EqualMessagesHashAlikeAndUnknownFieldsCount) {
  const auto a = MobileParams::getBuilder().setMnc("01").setNetworkInterfaceStack({WIFI}).build();
  const auto b = MobileParams::getBuilder().setNetworkInterfaceStack({WIFI}).setMnc("01").build();
  // Setting the same fields in a different order yields equal messages with equal hashes.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());

  // Appending a field the binding does not know makes an otherwise equal message unequal, because
  // unknown fields take part in equality.
  const auto withUnknown = MobileParams::parseFrom(written(a) + fromHex("38 01"));
  EXPECT_FALSE(withUnknown == a);
  // A string set explicitly to empty still counts as present, so it differs from a message where
  // it was never set.
  EXPECT_FALSE(MobileParams::getBuilder().setMnc("").build() == MobileParams());
}

TEST(ConnectionEventsBindingTest, SubBuildersStartFromTheFieldAndShowInTheParent) {
  auto builder = HlConnectionParams::getBuilder().setVpnInfo(
      VpnInfo::getBuilder().setServerAddress("a").setLatencyKorvel(1).build());
  // The sub-builder starts from the sub-message already set, and changes made through it show in
  // the parent builder at once.
  builder.getVpnInfoBuilder().setLatencyServer(9);
  EXPECT_EQ(builder.vpnInfo().serverAddress(), "a");
  EXPECT_EQ(builder.vpnInfo().latencyServer(), 9);

  // Merging overwrites only the fields the argument sets: the latency becomes 4, while the address
  // and the server latency stay.
  builder.mergeVpnInfo(VpnInfo::getBuilder().setLatencyKorvel(4).build());
  const auto built = builder.build();
  EXPECT_EQ(built.vpnInfo().serverAddress(), "a");
  EXPECT_EQ(built.vpnInfo().latencyKorvel(), 4);
  EXPECT_EQ(built.vpnInfo().latencyServer(), 9);

  // clearVpnInfo returns the builder, so it can be queried in the same expression. Merely asking
  // for a sub-builder marks that field present, as getErrorBuilder() does here.
  EXPECT_FALSE(builder.clearVpnInfo().hasVpnInfo());
  builder.getErrorBuilder();
  EXPECT_TRUE(builder.hasError());

  // Merging an empty message changes nothing, so the round trip through toBuilder gives back an
  // equal message.
  const auto unchanged = built.toBuilder().mergeFrom(HlConnectionParams()).build();
  EXPECT_EQ(unchanged, built);
}

TEST(ConnectionEventsBindingTest, DelimitedStreamsEndQuietly) {
  std::istringstream empty;
  // An empty stream is not an error: a single read gives nullopt and an array read gives no
  // messages.
  EXPECT_EQ(HlConnectionParams::parseDelimitedFrom(empty), std::nullopt);
  EXPECT_TRUE(HlConnectionParams::parseArrayDelimitedFrom(empty).empty());

  std::stringstream stream;
  HlConnectionParams::getBuilder().setProtoVersion(1).build().writeDelimitedTo(stream);
  // An empty message still takes its own delimited entry, so two events come back and the second
  // has no field present.
  HlConnectionParams().writeDelimitedTo(stream);
  const auto events = HlConnectionParams::parseArrayDelimitedFrom(stream);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].protoVersion(), 1);
  EXPECT_FALSE(events[1].hasProtoVersion());
}

TEST(ConnectionEventsBindingTest, EnumerationsKnowOnlyTheirOwnNumbers) {
  // fromNumber maps only numbers the enumeration defines and returns nullopt for any other. Here 3
  // is defined in neither enumeration.
  EXPECT_EQ(msgkit::fromNumber<ReachabilityFlag>(3), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<ReachabilityFlag>(16), InterventionRequired);
  EXPECT_EQ(msgkit::fromNumber<ReachabilityFlag>(262144), IsWAN);
  EXPECT_EQ(msgkit::fromNumber<OpenVpnClientConnectionMethod>(3), std::nullopt);
}

TEST(ConnectionEventsBindingTest, NamesItsClassesAfterTheNamespace) {
  // className joins the C++ namespace components with dots before the message name.
  EXPECT_EQ(HlConnectionParams::className(), "Com.Korvel.Vpn.Analytics.Client.HlConnectionParams");
  EXPECT_EQ(Error::className(), "Com.Korvel.Vpn.Analytics.Client.Error");
  // The root's shared instance carries an extension registry, checked here only for being
  // non-null.
  EXPECT_NE(PemmitHalcyraConnectionsEventsRoot::sharedInstance().extensionRegistry, nullptr);
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Analytics::Client
