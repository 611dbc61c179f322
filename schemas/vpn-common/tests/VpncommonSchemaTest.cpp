/*
 * Tests cover the generated schema as a whole: every enumeration's conversions between number,
 * text name and dotted description, and the strict text parser with its error. They check that the
 * root extension registry is made once under concurrent first use, and they cover the
 * package-qualified class names, every parse entry point, length-delimited streams and rejected
 * JSON text. A wire-and-JSON round trip runs over a set of message classes. Round-trip checks are
 * bundled as RoundTrip values made by roundTrip<M>, so one loop runs them all; EnumCase and
 * expectCases do the same for enumerations.
 */
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgkit/Error.h"
#include "schemas/testing/BuilderMessages.h"
#include "schemas/vpn-common/tests/NamedIdentity.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::errorText;
using schemas::testing::fromHex;

// One enumeration case: the enumerator, the number it must equal, its exact text name and its
// description form.
template <class E>
struct EnumCase {
  E value;
  int number;
  const char* text;
  const char* description;
};

// Every case of `E` converts between its number, its text form and its description form.
template <class E>
void expectCases(std::initializer_list<EnumCase<E>> cases) {
  for (const EnumCase<E>& c : cases) {
    // Each conversion is checked both from the enumerator and back to it, so a mapping that is
    // right in only one direction still fails.
    EXPECT_EQ(static_cast<int>(c.value), c.number) << c.text;
    EXPECT_EQ(msgkit::fromNumber<E>(c.number), c.value) << c.text;
    EXPECT_EQ(msgkit::toSchemaName(c.value), c.text);
    EXPECT_EQ(msgkit::fromSchemaName<E>(c.text), c.value) << c.text;
    EXPECT_EQ(msgkit::description(c.value), c.description) << c.text;
  }
}

TEST(VpncommonSchemaTest, EveryEnumerationConvertsBetweenNumbersTextsAndDescriptions) {
  // Status numbers have gaps, such as 4. The description is a dot followed by the name in lower
  // camel case, so SERVICE_UNAVAIL_IN_CLIENT_LOCATION becomes .serviceUnavailInClientLocation.
  expectCases<Status>({{SERVER_FULL, 3, "SERVER_FULL", ".serverFull"},
                       {ERROR_OCCURRED, 5, "ERROR_OCCURRED", ".errorOccurred"},
                       {CONNECTIONS_EXCEEDED, 10, "CONNECTIONS_EXCEEDED", ".connectionsExceeded"},
                       {MISSING_FIELDS, 12, "MISSING_FIELDS", ".missingFields"},
                       {UNKNOWN, 13, "UNKNOWN", ".unknown"},
                       {DATA_LIMIT_EXCEEDED, 15, "DATA_LIMIT_EXCEEDED", ".dataLimitExceeded"},
                       {SERVICE_UNAVAIL_IN_CLIENT_LOCATION, 16,
                        "SERVICE_UNAVAIL_IN_CLIENT_LOCATION", ".serviceUnavailInClientLocation"}});
  expectCases<StatusType>({{ERROR_S, 2, "ERROR_S", ".errorS"},
                           {CONNECTION_INFO, 3, "CONNECTION_INFO", ".connectionInfo"}});
  // Mixed-case names such as ConnectionRefused keep their spelling as text; only the description
  // lowers the first letter.
  expectCases<ErrorDetails>({{ConnectionRefused, 0, "ConnectionRefused", ".connectionRefused"},
                             {ConnectionTimeout, 1, "ConnectionTimeout", ".connectionTimeout"}});
  expectCases<ConnectionType>({{AUTO, 0, "AUTO", ".auto"},
                               {ASKUSER, 1, "ASKUSER", ".askuser"},
                               {MANUAL, 2, "MANUAL", ".manual"}});
  expectCases<ConnectionMethod>(
      {{Adaptive, 0, "Adaptive", ".adaptive"}, {IPAPI, 1, "IPAPI", ".ipapi"}});
  expectCases<AllowUserStatus>({{CONNECT_UNKNOWN, 0, "CONNECT_UNKNOWN", ".connectUnknown"},
                                {CONNECT_ALLOWED, 1, "CONNECT_ALLOWED", ".connectAllowed"},
                                {CONNECT_NOT_SUPPORTED_COUNTRY, 2, "CONNECT_NOT_SUPPORTED_COUNTRY",
                                 ".connectNotSupportedCountry"}});
  expectCases<Product>({{HALCYRA, 1, "HALCYRA", ".halcyra"}, {BRIMLET, 2, "BRIMLET", ".brimlet"}});
  expectCases<Platform>({{WINDOWS, 0, "WINDOWS", ".windows"},
                         {MAC, 1, "MAC", ".mac"},
                         {ANDROID, 2, "ANDROID", ".android"},
                         {IOS, 3, "IOS", ".ios"},
                         {LINUX, 4, "LINUX", ".linux"}});
  expectCases<Ikeversion>({{IKEv1, 0, "IKEv1", ".ikev1"}, {IKEv2, 1, "IKEv2", ".ikev2"}});
  expectCases<AuthenticationMethod>(
      {{CERTIFICATE, 0, "CERTIFICATE", ".certificate"}, {PSK, 1, "PSK", ".psk"}});
}

// A number with no case gives std::nullopt rather than an error. This holds past the last value,
// below the first, for a zero that StatusType does not define, and for a gap inside Status.
TEST(VpncommonSchemaTest, NumbersOutsideAnEnumerationNameNoCase) {
  EXPECT_EQ(msgkit::fromNumber<Platform>(5), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<Platform>(-1), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<StatusType>(0), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<Status>(4), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<Product>(0), std::nullopt);
}

TEST(VpncommonSchemaTest, TextParserTakesOnlyTheExactTextForm) {
  // Each entry makes one mistake: lower case, the description form, a number, a trailing blank,
  // the wrong letter case on a mixed-case name, or an empty string. Each must throw the same
  // conversion error.
  const std::vector<std::function<void()>> rejected = {
      [] { msgkit::fromSchemaName<Product>("halcyra"); },
      [] { msgkit::fromSchemaName<Product>(".halcyra"); },
      [] { msgkit::fromSchemaName<Product>("1"); },
      [] { msgkit::fromSchemaName<Product>("HALCYRA "); },
      [] { msgkit::fromSchemaName<ConnectionMethod>("ADAPTIVE"); },
      [] { msgkit::fromSchemaName<ErrorDetails>("connectionRefused"); },
      [] { msgkit::fromSchemaName<Ikeversion>("IKEV1"); },
      [] { msgkit::fromSchemaName<Status>(""); },
  };
  for (const auto& parse : rejected) {
    EXPECT_EQ(errorText(parse), "Conversion String to Enum has failed.");
  }
}

TEST(VpncommonSchemaTest, RootRegistryIsMadeOnceForEveryThread) {
  // Each of the eight threads records the registry pointer it got. All pointers being equal and
  // non-null shows that the concurrent first calls produce one shared instance.
  std::vector<const msgkit::ExtensionRegistry*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // Each thread writes only its own slot, so no locking is needed, and joining before reading
    // makes the writes visible.
    threads.emplace_back(
        [&slot] { slot = VpncommonRoot::sharedInstance().extensionRegistry.get(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen.front(), nullptr);
  for (const auto* registry : seen) EXPECT_EQ(registry, seen.front());
}

TEST(VpncommonSchemaTest, ClassNamesCarryTheSchemaPackage) {
  const std::pair<std::string, const char*> cases[] = {
      {Hlidentity::className(), "Hlidentity"},
      {HalcyraRequest::className(), "HalcyraRequest"},
      {HalcyraResponse::className(), "HalcyraResponse"},
      {Vpnstatus::className(), "Vpnstatus"},
      {Hlserver::className(), "Hlserver"},
      {Hlservers::className(), "Hlservers"},
      {Vpnsettings::className(), "Vpnsettings"},
      {Vpnconfig::className(), "Vpnconfig"},
      {Hlproperties::className(), "Hlproperties"},
      {StatusRequest::className(), "StatusRequest"},
      {ConnectionStats::className(), "ConnectionStats"},
      {AllowUserResponse::className(), "AllowUserResponse"},
      {ReportRequest::className(), "ReportRequest"},
      {ReportData::className(), "ReportData"},
      {LocationReport::className(), "LocationReport"},
      {GetGatewayPoolsRequest::className(), "GetGatewayPoolsRequest"},
      {GetGatewayPoolsResponse::className(), "GetGatewayPoolsResponse"},
      {GatewayPoolLists::className(), "GatewayPoolLists"},
      {GatewayPool::className(), "GatewayPool"},
      {GeoLocation::className(), "GeoLocation"},
  };
  for (const auto& [name, message] : cases) {
    // Each name is the dotted schema package followed by the message name.
    EXPECT_EQ(name, std::string("Com.Korvel.Vpn.Common.Proto.") + message);
  }
}

TEST(VpncommonSchemaTest, EveryParseEntryPointReadsTheSameMessage) {
  // Tag 0x0A is field 1, length-delimited, with the five identity bytes after it; tag 0x10 is
  // field 2 as a varint.
  const std::string bytes = fromHex("0A 05 22 03 61 62 63 10 03");  // identity abc, CONNECTION_INFO
  const HalcyraRequest expected =
      HalcyraRequest::getBuilder()
          .setIdentity(Hlidentity::getBuilder().setVpnName("abc").build())
          .setType(CONNECTION_INFO)
          .build();
  const auto registry = VpncommonRoot::sharedInstance().extensionRegistry;
  std::vector<HalcyraRequest> parsed;
  parsed.push_back(HalcyraRequest::parseFrom(bytes));
  parsed.push_back(HalcyraRequest::parseFrom(bytes, *registry));
  // Each stream or coded reader is used only once, since reading consumes it, so a fresh one is
  // built for each registry variant.
  std::istringstream first(bytes);
  parsed.push_back(HalcyraRequest::parseFrom(first));
  std::istringstream second(bytes);
  parsed.push_back(HalcyraRequest::parseFrom(second, *registry));
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  parsed.push_back(HalcyraRequest::parseFrom(coded));
  google::protobuf::io::CodedInputStream codedAgain(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  parsed.push_back(HalcyraRequest::parseFrom(codedAgain, *registry));
  for (const HalcyraRequest& message : parsed) EXPECT_EQ(message, expected);
}

TEST(VpncommonSchemaTest, DelimitedMessagesAreReadInStreamOrderUntilTheStreamEnds) {
  std::stringstream stream;
  for (const char* name : {"a", "", "c"}) {
    // Each message is written after a varint prefix holding its length. The empty name still takes
    // two bytes, so its prefix is 02.
    Hlidentity::getBuilder().setVpnName(name).build().writeDelimitedTo(stream);
  }
  const std::string bytes = stream.str();
  EXPECT_EQ(schemas::testing::toHex(bytes), "03 22 01 61 02 22 00 03 22 01 63");

  std::istringstream one(bytes);
  // parseDelimitedFrom reads one record and returns an empty optional when nothing is left.
  const auto firstRead = Hlidentity::parseDelimitedFrom(one);
  ASSERT_TRUE(firstRead.has_value());
  EXPECT_EQ(firstRead->vpnName(), "a");

  std::istringstream all(bytes);
  const auto messages = Hlidentity::parseArrayDelimitedFrom(all);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].vpnName(), "c");
  // parseArrayDelimitedFrom has already read to the end, so the same stream holds no further
  // record.
  EXPECT_FALSE(Hlidentity::parseDelimitedFrom(all).has_value());

  // A record cut short fails the whole list.
  std::istringstream truncated(bytes.substr(0, bytes.size() - 1));
  EXPECT_THROW(Hlidentity::parseArrayDelimitedFrom(truncated), msgkit::Error);
}

TEST(VpncommonSchemaTest, JsonTextMustHoldAnObject) {
  // Valid JSON whose top level is an array gets the decoder's own message, even when the array
  // holds a valid object.
  EXPECT_EQ(errorText([] { Hlidentity::fromJsonData("[]"); }), "Invalid JSON data");
  EXPECT_EQ(errorText([] { Hlidentity::fromJsonData(R"([{"vpnName":"a"}])"); }),
            "Invalid JSON data");
  // No JSON, or a lone value at the top level: the reader's own failure.
  for (const char* text : {"{\"vpnName\":", "", "{'vpnName':'a'}", "5", "\"a\"", "null"}) {
    try {
      Hlidentity::fromJsonData(text);
      // Reaching this line means no error was thrown, which is itself a failure.
      ADD_FAILURE() << text;
    } catch (const msgkit::Error& error) {
      EXPECT_EQ(error.kind(), msgkit::Error::Kind::jsonSyntax) << text;
    }
  }
  // Unknown keys are ignored, which gives an empty identity.
  EXPECT_EQ(Hlidentity::fromJsonData(R"({"other":1})"), Hlidentity());
  // Handed something other than a dictionary, the decoder finds nothing to take.
  EXPECT_EQ(Hlidentity::fromJsonDictionary(json(7)), Hlidentity());
}

// A check that a message of any class passes, bound to one message.
struct RoundTrip {
  const char* name;
  std::function<void()> check;
};

template <class M>
RoundTrip roundTrip(const char* name, std::function<M()> make) {
  // name and make are captured by value, because the check runs after roundTrip has returned.
  return {name, [name, make] {
            const M message = make();
            // The message goes through its own bytes and through the text of its JSON form. Each
            // copy must equal it and hash the same, the builder copy must equal it, and the wire
            // copy must describe itself identically.
            const M fromWire = M::parseFrom(schemas::testing::written(message));
            const M fromJson = M::fromJsonData(message.toJsonDictionary().dump());
            EXPECT_EQ(fromWire, message) << name;
            EXPECT_EQ(fromJson, message) << name;
            EXPECT_EQ(fromWire.hashValue(), message.hashValue()) << name;
            EXPECT_EQ(fromJson.hashValue(), message.hashValue()) << name;
            EXPECT_EQ(message.toBuilder().build(), message) << name;
            EXPECT_EQ(message.getDescription(""), fromWire.getDescription("")) << name;
          }};
}

// Builds a gateway pool with many kinds of field set: a negative entry in the ports list, false
// and true flags, and a nested location that includes an empty region id.
GatewayPool pool(std::int64_t id) {
  GatewayPool::Builder builder;
  builder.setId(id)
      .setFqdn("gw.example.net")
      .setPorts({500, 4500, -1})
      .setTcp(false)
      .setP2PAllowed(true);
  // The nested location is filled in through the pool builder's own sub-builder before build() is
  // called.
  builder.getGeoLocationBuilder().setCityId("c1").setCountryName("Germany").setRegionId("");
  return builder.build();
}

TEST(VpncommonSchemaTest, MessagesSurviveTheWireAndTheJsonFormAndHashEqualWhenEqual) {
  const RoundTrip cases[] = {
      roundTrip<HalcyraResponse>(
          "response",
          [] {
            HalcyraResponse::Builder builder;
            // The status and settings sub-builders are filled in place. The second server leaves
            // its id, country and flag unset.
            builder.getStatusBuilder().setServer(-42).setStatus(SERVER_FULL).setUserLogId("u");
            builder.getSettingsBuilder()
                .setIdentity(named("vpn"))
                .setServers(
                    {Hlserver::getBuilder()
                         .setId(1)
                         .setCountryIso("DE")
                         .setP2PAllowed(false)
                         .build(),
                     Hlserver::getBuilder().setLocation("Berlin").setAddress("10.0.0.1").build()});
            return builder.build();
          }),
      roundTrip<HalcyraRequest>(
          "request",
          [] {
            return HalcyraRequest::getBuilder().setIdentity(named("")).setType(ERROR_S).build();
          }),
      roundTrip<Vpnconfig>("config",
                           [] {
                             Vpnconfig::Builder builder;
                             // The 64-bit extremes must survive the JSON form, which writes them
                             // as text; the maximum could not pass exactly through a double.
                             builder.getPropertiesBuilder()
                                 .setBlocker(std::numeric_limits<std::int64_t>::min())
                                 .setImageResampling(std::numeric_limits<std::int64_t>::max())
                                 .setServer(0);
                             return builder.setIdentity(named("v")).build();
                           }),
      roundTrip<ConnectionStats>("stats",
                                 [] {
                                   // A negative connection time and a city name with bytes outside
                                   // ASCII must both come back unchanged.
                                   return ConnectionStats::getBuilder()
                                       .setServer(7)
                                       .setConnectionTime(-3)
                                       .setConnectionType(ASKUSER)
                                       .setConnectionMethod(IPAPI)
                                       .setClientOriginCountry("DE")
                                       .setClientOriginCity("K\xC3\xB6ln")
                                       .build();
                                 }),
      roundTrip<StatusRequest>("status request",
                               [] {
                                 return StatusRequest::getBuilder()
                                     .setType(CONNECTION_INFO)
                                     .setErrorDetails(ConnectionTimeout)
                                     .build();
                               }),
      roundTrip<ReportData>(
          "report",
          [] {
            // A total of 1 << 40 needs more than 32 bits, and the empty LocationReport must still
            // come back as a second element.
            return ReportData::getBuilder()
                .setTotalBytesConsumed(1LL << 40)
                .setLocations(
                    {LocationReport::getBuilder().setName("x").setBytesConsumed(-1).build(),
                     LocationReport()})
                .build();
          }),
      roundTrip<ReportRequest>("report request",
                               [] {
                                 // The end value needs more than 32 bits, and the start of zero is
                                 // set explicitly, so it must come back as present.
                                 return ReportRequest::getBuilder()
                                     .setVpnName("v")
                                     .setStartDateInMillis(0)
                                     .setEndDateInMillis(1700000000000)
                                     .build();
                               }),
      roundTrip<GetGatewayPoolsResponse>("pools",
                                         [] {
                                           GetGatewayPoolsResponse::Builder builder;
                                           // pool(2) appears in both lists, and each list must
                                           // round-trip in its own order.
                                           builder.getGatewayPoolListsBuilder()
                                               .setGatewayPools({pool(1), pool(2)})
                                               .setOptimalGatewayPools({pool(2)});
                                           return builder.build();
                                         }),
      roundTrip<GetGatewayPoolsRequest>("pools request",
                                        [] {
                                          return GetGatewayPoolsRequest::getBuilder()
                                              .setProduct(BRIMLET)
                                              .setPlatform(WINDOWS)
                                              .setLanguageId("en")
                                              .build();
                                        }),
      roundTrip<AllowUserResponse>(
          "allow",
          [] { return AllowUserResponse::getBuilder().setStatus(CONNECT_ALLOWED).build(); }),
  };
  // Each check reports failures under its case name with non-fatal expectations, so the loop goes
  // on past a failing case.
  for (const RoundTrip& c : cases) c.check();
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
