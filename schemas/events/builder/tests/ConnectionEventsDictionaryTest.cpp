/*
 * Tests the JSON dictionary layer over the connection-event protobuf messages. It covers the enum
 * text tables behind msgkit::toString, description and fromString, how encode turns builder-made
 * messages into nlohmann::json objects, and how decode, parseJSON and parseFrom read them back.
 * Encoding leaves out absent fields and writes enumerations as their schema text, int64 values as
 * decimal text, bytes as base64 and sub-messages as nested objects. Decoding drops a value of the
 * wrong JSON kind or range and ignores unknown keys. An enumeration text that names no case throws
 * msgkit::Error instead, and that fails the whole call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PemmitHalcyraConnectionsEventsBinding.pb.h"
#include "msgkit/EnumText.h"
#include "msgkit/Error.h"

namespace Com::Korvel::Vpn::Analytics::Client {
namespace {

using nlohmann::json;

// One expected enumeration case: its wire number, the exact text toString writes and fromString
// accepts, and the dotted description text, listed in the enum's declaration order.
struct EnumTexts {
  int number;
  const char* text;
  const char* description;
};

// Every case of `E` in declaration order has exactly these two texts, and each text
// names its case again.
template <class E>
void expectTexts(const std::vector<EnumTexts>& expected) {
  // The descriptor lists the cases in declaration order, which is what lets index i be compared
  // with the i-th expected entry.
  const auto* type = google::protobuf::GetEnumDescriptor<E>();
  // The count must match before expected[i] is indexed, or the loop could read past the vector;
  // ASSERT here ends only this helper, and the failure is still recorded for the calling test.
  ASSERT_EQ(type->value_count(), static_cast<int>(expected.size())) << type->name();
  for (int i = 0; i < type->value_count(); ++i) {
    const auto value = static_cast<E>(expected[i].number);
    // Comparing value(i) with the i-th entry fixes declaration order, not just the set of numbers.
    EXPECT_EQ(type->value(i)->number(), expected[i].number) << type->name();
    EXPECT_EQ(msgkit::toString(value), expected[i].text);
    EXPECT_EQ(msgkit::description(value), expected[i].description);
    // Round trip: the schema text must parse back to the very same case.
    EXPECT_EQ(msgkit::fromString<E>(expected[i].text), value);
  }
}

TEST(ConnectionEventsDictionaryTest, EnumerationsHaveTheirSchemaAndDescriptionTexts) {
  // In these tables the description is a dotted, camel-cased form of the text, e.g. MOBILE_DUN
  // gives ".mobileDun".
  expectTexts<NetworkInterfaceType>({{1, "CELLULAR", ".cellular"},
                                     {2, "WIFI", ".wifi"},
                                     {3, "TUNNEL", ".tunnel"},
                                     {4, "WIMAX", ".wimax"},
                                     {5, "ETHERNET", ".ethernet"},
                                     {6, "BLUETOOTH", ".bluetooth"},
                                     {7, "DUMMY", ".dummy"},
                                     {8, "MOBILE_DUN", ".mobileDun"},
                                     {9, "MOBILE_HIPRI", ".mobileHipri"},
                                     {10, "MOBILE_MMS", ".mobileMms"},
                                     {11, "MOBILE_SUPL", ".mobileSupl"}});
  expectTexts<RadioTechnologyType>({{1, "GPRS", ".gprs"},
                                    {2, "EDGE", ".edge"},
                                    {3, "CDMA", ".cdma"},
                                    {4, "CDMA1X", ".cdma1X"},
                                    {5, "WCDMA", ".wcdma"},
                                    {6, "IDEN", ".iden"},
                                    {7, "HSDPA", ".hsdpa"},
                                    {8, "HSUPA", ".hsupa"},
                                    {9, "CDMAEVDOREV0", ".cdmaevdorev0"},
                                    {10, "CDMAEVDOREVA", ".cdmaevdoreva"},
                                    {11, "CDMAEVDOREVB", ".cdmaevdorevb"},
                                    {12, "EHRPD", ".ehrpd"},
                                    {13, "HSPA", ".hspa"},
                                    {14, "HSPAP", ".hspap"},
                                    {15, "UMTS", ".umts"},
                                    {16, "LTE", ".lte"},
                                    {17, "UNKNOWN", ".unknown"}});
  // Numbers need not be contiguous: after 0 every case here is a single bit, e.g. 65536 is 1 << 16
  // and 262144 is 1 << 18.
  expectTexts<ReachabilityFlag>({{0, "WithOutConnection", ".withOutConnection"},
                                 {1, "TransientConnection", ".transientConnection"},
                                 {2, "Reachable", ".reachable"},
                                 {4, "ConnectionRequired", ".connectionRequired"},
                                 {8, "ConnectionOnTraffic", ".connectionOnTraffic"},
                                 {16, "InterventionRequired", ".interventionRequired"},
                                 {32, "ConnectionOnDemand", ".connectionOnDemand"},
                                 {65536, "IsLocalAddress", ".isLocalAddress"},
                                 {131072, "IsDirect", ".isDirect"},
                                 {262144, "IsWAN", ".isWan"}});
  expectTexts<SourceType>(
      {{1, "USER", ".user"}, {2, "SYSTEM", ".system"}, {3, "CLIENT", ".client"}});
  expectTexts<Vpntechnology>({{1, "OpenVPN", ".openVpn"},
                              {2, "IPsec_IKEv1_cert", ".ipsecIkev1Cert"},
                              {3, "IPsec_IKEv2_PSK", ".ipsecIkev2Psk"}});
  expectTexts<OpenVpnClientConnectionMethod>(
      {{1, "Adaptive", ".adaptive"}, {2, "IPAPI", ".ipapi"}});
  expectTexts<ErrorSeverity>({{1, "Blocker", ".blocker"}, {2, "Warning", ".warning"}});
}

// fromString matches the schema text exactly, so all of these throw: lower case, the description
// form, other casing, a trailing space, the case number as text and the empty string. ADD_FAILURE
// is reached only when no exception comes.
TEST(ConnectionEventsDictionaryTest, FromStringTakesOnlyTheExactSchemaName) {
  for (const char* text : {"wifi", ".wifi", "Wifi", "WIFI ", "2", ""}) {
    try {
      msgkit::fromString<NetworkInterfaceType>(text);
      ADD_FAILURE() << text;
    } catch (const msgkit::Error& error) {
      EXPECT_STREQ(error.what(), "Conversion String to Enum has failed.") << text;
    }
  }
}

TEST(ConnectionEventsDictionaryTest, EncodesPresentFieldsUnderTheirNames) {
  // A default message has no field present, so encode writes an empty object rather than keys
  // holding default values.
  EXPECT_EQ(HlConnectionParams().encode(), json::object());

  // serverIpAddress is a bytes field: the four bytes 0A 00 00 01 become the base64 text
  // "CgAAAQ==", and the explicit length 4 keeps the embedded zero bytes in the string.
  const auto info = VpnInfo::getBuilder()
                        .setServerIpAddress(std::string("\x0A\x00\x00\x01", 4))
                        .setLatencyKorvel(-5)
                        .setPacketLoss(12.5)
                        .build();
  // The int64 field comes out as the text "-5", while the double stays a JSON number.
  EXPECT_EQ(info.encode(),
            json({{"serverIpAddress", "CgAAAQ=="}, {"latencyKorvel", "-5"}, {"packetLoss", 12.5}}));

  // Enumerations encode as their schema text, the int32 protoVersion as a plain number even when
  // negative, and the interface stack as an array in insertion order. The uint32 reachability word
  // keeps its full range, 4294967295 being its maximum, and a client sub-message set with nothing
  // in it still appears, as {}.
  const auto event =
      HlConnectionParams::getBuilder()
          .setSource(SYSTEM)
          .setVpnTechnology(IPsec_IKEv2_PSK)
          .setProtoVersion(-2)
          .setMobileParams(MobileParams::getBuilder()
                               .setNetworkInterfaceStack({WIFI, CELLULAR})
                               .setReachabilityFlags(4294967295u)
                               .build())
          .setError(Error::getBuilder().setDescription("d").setSeverity(Blocker).build())
          .setOpenvpnClient(OpenVpnClient())
          .build();
  EXPECT_EQ(event.encode(), json::parse(R"({
    "source": "SYSTEM", "vpnTechnology": "IPsec_IKEv2_PSK", "protoVersion": -2,
    "mobileParams": {"networkInterfaceStack": ["WIFI", "CELLULAR"],
                     "reachabilityFlags": 4294967295},
    "error": {"description": "d", "severity": "Blocker"},
    "openvpnClient": {}})"));
}

TEST(ConnectionEventsDictionaryTest, DecodingEncodedMessagesGivesTheSameFieldsWithoutUnknownOnes) {
  // Edge values a round trip must keep: int64 minimum (written as -9223372036854775807 - 1 because
  // 9223372036854775808 fits no signed literal) and maximum, an empty but present subcode, a 0xFF
  // byte, a repeated WIFI, and 262146, which is Reachable (2) plus IsWAN (262144).
  const auto event =
      HlConnectionParams::getBuilder()
          .setProtoVersion(13)
          .setSource(CLIENT)
          .setVpnTechnology(OpenVPN)
          .setOpenvpnClient(
              OpenVpnClient::getBuilder().setBuildVersion("2.4").setConnectionMethod(IPAPI).build())
          .setError(Error::getBuilder()
                        .setCode("9013")
                        .setSubcode("")
                        .setSeverity(Warning)
                        .setDescription("d")
                        .setLog("l")
                        .build())
          .setVpnInfo(VpnInfo::getBuilder()
                          .setServerAddress("s")
                          .setServerIpAddress(std::string("\xFF\x00", 2))
                          .setLatencyKorvel(-9223372036854775807 - 1)
                          .setLatencyServer(9223372036854775807)
                          .setEventDuration(-1)
                          .setPacketLoss(0.1)
                          .build())
          .setMobileParams(MobileParams::getBuilder()
                               .setCarrierName("c")
                               .setIsoCountryCode("de")
                               .setMnc("01")
                               .setNetworkInterfaceStack({MOBILE_SUPL, WIFI, WIFI})
                               .setRadioTechnology(UNKNOWN)
                               .setReachabilityFlags(262146)
                               .build())
          .build();
  // decode reads a json value directly and parseJSON reads the dumped text; both must rebuild a
  // message equal to the original.
  EXPECT_EQ(HlConnectionParams::decode(event.encode()), event);
  EXPECT_EQ(HlConnectionParams::parseJSON(event.encode().dump()), event);

  // Field 12 is not one of this binding's fields; it stays out of the dictionary.
  const auto withUnknown = HlConnectionParams::parseFrom(std::string("\x40\x01\x62\x01x", 5));
  // parseFrom reads the binary wire form: 0x40 is field 8 with varint type (8 << 3 = 64), carrying
  // protoVersion 1.
  EXPECT_EQ(withUnknown.encode(), json({{"protoVersion", 1}}));
  // Decoding that dictionary gives a message with only protoVersion, so after one JSON pass the
  // unknown field is gone.
  EXPECT_EQ(HlConnectionParams::decode(withUnknown.encode()),
            HlConnectionParams::getBuilder().setProtoVersion(1).build());
}

// Each case gives a value of the wrong JSON kind or range. decode leaves that field absent and
// carries on instead of throwing, and it ignores a key that no field has.
TEST(ConnectionEventsDictionaryTest, DecodingSkipsValuesOfAnotherKindAndUnknownKeys) {
  struct Case {
    const char* name;
    const char* dictionary;
    // check receives the decoded message and asserts which fields survived.
    std::function<void(const HlConnectionParams&)> check;
  };
  // Besides the visible cases, the list covers int32 as text, as a fraction and as 2147483648 (one
  // past the int32 maximum), int64 text that is no number and bytes that are no base64. A whole
  // JSON number for a double is the only one accepted, and it is read as 3.0.
  const Case cases[] = {
      {"enumeration given as its number", R"({"source": 2})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.hasSource()); }},
      {"a key no field has", R"({"protoVersion": 13, "correlationId": "x"})",
       [](const HlConnectionParams& m) {
         // The result equals a message built with protoVersion alone, so the extra key left no
         // trace.
         EXPECT_EQ(m, HlConnectionParams::getBuilder().setProtoVersion(13).build());
       }},
      {"int32 as text, sub-message as text", R"({"protoVersion": "13", "vpnInfo": "x"})",
       [](const HlConnectionParams& m) { EXPECT_EQ(m, HlConnectionParams()); }},
      {"int32 as a fraction", R"({"protoVersion": 1.5})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.hasProtoVersion()); }},
      {"int64 as a number, text as a number", R"({"vpnInfo": {"latencyKorvel": 5,
                                                              "serverAddress": 1}})",
       [](const HlConnectionParams& m) {
         // An object for vpnInfo makes it present even when every member inside is dropped, here
         // an int64 given as a JSON number and a string given as a number.
         EXPECT_TRUE(m.hasVpnInfo());
         EXPECT_EQ(m.vpnInfo(), VpnInfo());
       }},
      {"interface stack holding a number", R"({"mobileParams": {"networkInterfaceStack":
                                                                ["WIFI", 2]}})",
       [](const HlConnectionParams& m) {
         // One bad element drops the whole list, including the valid "WIFI" before it.
         EXPECT_TRUE(m.mobileParams().networkInterfaceStack().empty());
       }},
      {"negative reachability word", R"({"mobileParams": {"reachabilityFlags": -1}})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.mobileParams().hasReachabilityFlags()); }},
      {"reachability word beyond 32 bits",
       R"({"mobileParams": {"reachabilityFlags": 4294967296, "mnc": "01"}})",
       [](const HlConnectionParams& m) {
         // 4294967296 is 2^32, one past the uint32 maximum; rejecting it does not stop the sibling
         // mnc from being read.
         EXPECT_FALSE(m.mobileParams().hasReachabilityFlags());
         EXPECT_EQ(m.mobileParams().mnc(), "01");
       }},
      {"int32 beyond its range", R"({"protoVersion": 2147483648})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.hasProtoVersion()); }},
      {"int64 text that is no number", R"({"vpnInfo": {"latencyServer": "5ms"}})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.vpnInfo().hasLatencyServer()); }},
      {"address that is no base64", R"({"vpnInfo": {"serverIpAddress": "*"}})",
       [](const HlConnectionParams& m) { EXPECT_FALSE(m.vpnInfo().hasServerIpAddress()); }},
      {"packet loss as a whole number", R"({"vpnInfo": {"packetLoss": 3}})",
       [](const HlConnectionParams& m) { EXPECT_EQ(m.vpnInfo().packetLoss(), 3.0); }},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels any failure inside check with the case name, since the lambdas' own
    // expectations carry no label.
    SCOPED_TRACE(c.name);
    c.check(HlConnectionParams::decode(json::parse(c.dictionary)));
  }
}

// Unlike a value of the wrong kind, a string that is no enumeration text throws. This holds nested
// in a sub-message, as one element of a list, and after a valid field such as protoVersion was
// read, so no partial message comes back.
TEST(ConnectionEventsDictionaryTest, AnEnumerationTextNamingNoCaseFailsTheWholeDecode) {
  const char* dictionaries[] = {
      R"({"source": "system"})",
      R"({"protoVersion": 1, "mobileParams": {"networkInterfaceStack": ["WIFI", "wifi"]}})",
      R"({"error": {"severity": "BLOCKER"}})",
      R"({"openvpnClient": {"connectionMethod": "METHOD_THREE"}})",
  };
  for (const char* dictionary : dictionaries) {
    try {
      HlConnectionParams::decode(json::parse(dictionary));
      ADD_FAILURE() << dictionary;
    } catch (const msgkit::Error& error) {
      EXPECT_STREQ(error.what(), "Conversion String to Enum has failed.") << dictionary;
    }
  }
  // Builder::decode behaves the same and throws on the same lower-case source text.
  EXPECT_THROW(HlConnectionParams::Builder::decode(json::parse(dictionaries[0])), msgkit::Error);
}

// parseJSON wants an object at the top level and reports two failures apart. A parsed array gives
// the message "Invalid JSON data", while unparsable text or a top-level scalar gives an error of
// kind jsonSyntax.
TEST(ConnectionEventsDictionaryTest, ParseJsonTakesOnlyAnObject) {
  EXPECT_EQ(HlConnectionParams::parseJSON("{}"), HlConnectionParams());
  // Sub-message types have Builder::parseJSON too, and it reads their own keys.
  EXPECT_EQ(MobileParams::Builder::parseJSON(R"({"mnc": "01"})").mnc(), "01");

  for (const char* data : {"[]", R"(["protoVersion", 1])"}) {
    try {
      HlConnectionParams::parseJSON(data);
      ADD_FAILURE() << data;
    } catch (const msgkit::Error& error) {
      EXPECT_STREQ(error.what(), "Invalid JSON data") << data;
    }
  }
  // No JSON, or a lone value at the top level: the reader's own failure.
  for (const char* data : {"", "{", R"({"protoVersion": })", "{} x", "13", R"("x")", "false"}) {
    try {
      HlConnectionParams::Builder::parseJSON(data);
      ADD_FAILURE() << data;
    } catch (const msgkit::Error& error) {
      EXPECT_EQ(error.kind(), msgkit::Error::Kind::jsonSyntax) << data;
    }
  }
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Analytics::Client
