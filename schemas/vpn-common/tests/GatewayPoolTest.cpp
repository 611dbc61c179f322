/*
 * Covers the GatewayPool and GeoLocation messages: wire encoding, packed ports, merging of
 * repeated location records, builder merging and sub-builders, equality and hashing, and the JSON
 * and description forms. The withPorts and country helpers build fixtures that each hold a single
 * field. Expected bytes follow the tag rule of field number times eight plus wire type, so each
 * unpacked port at field 3 appears under 18 and a packed run under 1A.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {
namespace {

using nlohmann::json;
using schemas::testing::encoded;
using schemas::testing::parsedHex;
using schemas::testing::rewritten;

// Builds a pool holding only the ports list, in the given order.
GatewayPool withPorts(std::vector<std::int32_t> ports) {
  return GatewayPool::getBuilder().setPorts(std::move(ports)).build();
}

// Builds a location holding only countryId.
GeoLocation country(const char* id) { return GeoLocation::getBuilder().setCountryId(id).build(); }

// Every set field is written, even false and the empty string; id is zigzag encoded, while ports
// are plain int32 varints.
TEST(GatewayPoolTest, WritesPoolsWithOneRecordPerPort) {
  schemas::testing::expectWritten({
      {"empty pool", [] { return encoded(GatewayPool()); }, ""},
      {"empty location", [] { return encoded(GeoLocation()); }, ""},
      {"tcp false", [] { return encoded(GatewayPool::getBuilder().setTcp(false).build()); },
       "20 00"},
      {"empty fqdn", [] { return encoded(GatewayPool::getBuilder().setFqdn("").build()); },
       "12 00"},
      {"id -1", [] { return encoded(GatewayPool::getBuilder().setId(-1).build()); }, "08 01"},
      {"id 1", [] { return encoded(GatewayPool::getBuilder().setId(1).build()); }, "08 02"},
      {"ports 80 and 443, unpacked",
       [] {
         // Each port gets its own tag: 80 is 50 and 443 needs two bytes, BB 03; a negative port is
         // sign-extended to ten bytes rather than zigzagged.
         return encoded(withPorts({80, 443}));
       },
       "18 50 18 BB 03"},
      {"port -1", [] { return encoded(withPorts({-1})); }, "18 FF FF FF FF FF FF FF FF FF 01"},
      {"empty location held",
       [] { return encoded(GatewayPool::getBuilder().setGeoLocation(GeoLocation()).build()); },
       "2A 00"},
      {"every pool field, in number order",
       [] {
         // The setters run backwards but the output ascends: id 3 as 06, fqdn g, port 500 as F4
         // 03, tcp 1, location 2A holding countryId at field 3, then p2PAllowed at field 6 (30).
         return encoded(GatewayPool::getBuilder()
                            .setP2PAllowed(true)
                            .setGeoLocation(country("DE"))
                            .setTcp(true)
                            .setPorts({500})
                            .setFqdn("g")
                            .setId(3)
                            .build());
       },
       "08 06 12 01 67 18 F4 03 20 01 2A 04 1A 02 44 45 30 01"},
      {"every location field, in number order",
       [] {
         // The letters a to f land on fields 1 to 6 in the order cityId, cityName, countryId,
         // countryName, regionId, regionName.
         return encoded(GeoLocation::getBuilder()
                            .setRegionName("f")
                            .setRegionId("e")
                            .setCountryName("d")
                            .setCountryId("c")
                            .setCityName("b")
                            .setCityId("a")
                            .build());
       },
       "0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66"},
  });
}

// Ports are read only unpacked: a packed run is kept as unknown, leaves ports empty and is written
// after the known p2PAllowed field.
TEST(GatewayPoolTest, APackedRunOfPortsStaysAnUnknownFieldWrittenLast) {
  const char* packed = "1A 03 50 BB 03 30 01";
  const GatewayPool pool = parsedHex<GatewayPool>(packed);
  EXPECT_TRUE(pool.ports().empty());
  EXPECT_TRUE(pool.p2PAllowed());
  EXPECT_EQ(rewritten<GatewayPool>(packed), "30 01 1A 03 50 BB 03");
  // Unknown fields take part in equality, so the parsed pool differs from one holding only
  // p2PAllowed.
  EXPECT_NE(pool, GatewayPool::getBuilder().setP2PAllowed(true).build());
  // Unpacked records append, wherever they stand.
  EXPECT_EQ(parsedHex<GatewayPool>("18 50 08 02 18 BB 03"),
            GatewayPool::getBuilder().setId(1).setPorts({80, 443}).build());
}

// Two location records merge field by field instead of the second replacing the first.
TEST(GatewayPoolTest, RepeatedLocationRecordsMergeFieldByField) {
  const GatewayPool pool = parsedHex<GatewayPool>("2A 04 1A 02 44 45");
  EXPECT_EQ(pool.geoLocation(), country("DE"));
  const GatewayPool merged = parsedHex<GatewayPool>("2A 04 1A 02 44 45 2A 03 0A 01 6B");
  EXPECT_EQ(merged.geoLocation(),
            GeoLocation::getBuilder().setCountryId("DE").setCityId("k").build());
  // Inside GeoLocation a repeated string field keeps its last value, b, and the unknown field 7
  // record 38 01 follows it.
  EXPECT_EQ(rewritten<GeoLocation>("0A 01 61 0A 01 62 38 01"), "0A 01 62 38 01");
}

// mergeFrom appends ports, merges the location field by field and takes tcp even though the other
// message holds false, because it is set there.
TEST(GatewayPoolTest, MergeAppendsPortsAndMergesTheLocation) {
  auto builder =
      GatewayPool::getBuilder().setPorts({80}).setGeoLocation(country("DE")).setTcp(true);
  builder.mergeFrom(GatewayPool::getBuilder()
                        .setPorts({443})
                        .setGeoLocation(GeoLocation::getBuilder().setCityName("Bonn").build())
                        .setTcp(false)
                        .build());
  EXPECT_EQ(
      builder.build(),
      GatewayPool::getBuilder()
          .setPorts({80, 443})
          .setGeoLocation(GeoLocation::getBuilder().setCountryId("DE").setCityName("Bonn").build())
          .setTcp(false)
          .build());
}

// Edits made through the location sub-builder are seen by the pool builder, and clearing removes
// presence altogether.
TEST(GatewayPoolTest, LocationSubBuilderStartsFromTheHeldLocation) {
  auto builder = GatewayPool::getBuilder().setGeoLocation(country("DE"));
  EXPECT_EQ(builder.getGeoLocationBuilder().countryId(), "DE");
  EXPECT_EQ(builder.build().geoLocation(), country("DE"));
  builder.getGeoLocationBuilder().setRegionName("NRW");
  EXPECT_EQ(builder.geoLocation().regionName(), "NRW");
  builder.clearGeoLocation();
  EXPECT_FALSE(builder.hasGeoLocation());
  EXPECT_EQ(builder.build(), GatewayPool());
}

// Port order is part of equality, a built pool hashes the same as its parsed wire form, and tcp
// set to false makes a pool unequal to an empty one.
TEST(GatewayPoolTest, PortOrderCountsForEqualityAndEqualPoolsHashEqual) {
  EXPECT_NE(withPorts({80, 443}), withPorts({443, 80}));
  EXPECT_EQ(withPorts({80, 443}).hashValue(), parsedHex<GatewayPool>("18 50 18 BB 03").hashValue());
  EXPECT_NE(GatewayPool::getBuilder().setTcp(false).build(), GatewayPool());
}

// JSON writes the int64 id as text, the int32 ports as numbers and the booleans as booleans; the
// JSON key is p2pAllowed while the accessor is p2PAllowed.
TEST(GatewayPoolTest, JsonFormWritesTheIdAsTextAndPortsAsNumbers) {
  EXPECT_EQ(GatewayPool().toJsonDictionary(), json::object());
  EXPECT_EQ(GatewayPool::getBuilder().setId(42).build().toJsonDictionary(), json({{"id", "42"}}));
  EXPECT_EQ(GatewayPool::getBuilder().setGeoLocation(GeoLocation()).build().toJsonDictionary(),
            json({{"geoLocation", json::object()}}));
  EXPECT_EQ(GatewayPool::getBuilder()
                .setId(-1)
                .setFqdn("g")
                .setPorts({80, -1})
                .setTcp(false)
                .setGeoLocation(GeoLocation::getBuilder().setCityId("a").setRegionName("").build())
                .setP2PAllowed(true)
                .build()
                .toJsonDictionary(),
            json({{"id", "-1"},
                  {"fqdn", "g"},
                  {"ports", {80, -1}},
                  {"tcp", false},
                  {"geoLocation", {{"cityId", "a"}, {"regionName", ""}}},
                  {"p2pAllowed", true}}));
}

// Each JSON text is decoded and compared through its description, so a skipped field simply does
// not appear.
TEST(GatewayPoolTest, JsonDecoderSkipsWrongKindsAndPortsBeyondThirtyTwoBits) {
  struct Case {
    const char* text;
    const char* description;
  };
  // A numeric id, text for tcp and a key in other letter case are skipped. A ports array is
  // dropped whole when any element is not an integer that fits int32, such as 2147483648, 80.5 or
  // text, while 80.0 counts as 80; other fields are still read.
  const Case cases[] = {
      {R"({"id":42})", ""},
      {R"({"id":"42","p2PAllowed":true,"tcp":"true"})", " id: 42 \n"},
      {R"({"p2pAllowed":false,"tcp":true})", " tcp: true \n p2PAllowed: false \n"},
      {R"({"ports":[80,443]})", " ports[0]: 80\n ports[1]: 443\n"},
      {R"({"ports":[80.0,-2147483648]})", " ports[0]: 80\n ports[1]: -2147483648\n"},
      // Never narrowed: 4294967376 would otherwise become port 80.
      {R"({"ports":[443,4294967376],"fqdn":"g"})", " fqdn: g \n"},
      {R"({"ports":[2147483648]})", ""},
      {R"({"ports":[80.5]})", ""},
      {R"({"ports":[80,"443"]})", ""},
      {R"({"ports":80})", ""},
      {R"({"geoLocation":"DE"})", ""},
      {R"({"geoLocation":{"countryId":"DE","cityName":1}})",
       " geoLocation {\n   countryId: DE \n }\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GatewayPool::fromJsonData(c.text).getDescription(""), c.description) << c.text;
  }
  // Decoding the six location keys gives the same message as parsing the wire example above.
  EXPECT_EQ(GeoLocation::fromJsonDictionary({{"cityId", "a"},
                                             {"cityName", "b"},
                                             {"countryId", "c"},
                                             {"countryName", "d"},
                                             {"regionId", "e"},
                                             {"regionName", "f"}}),
            parsedHex<GeoLocation>("0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66"));
}

// Each port line carries an index and no trailing blank, and the lines inside the location block
// gain two columns.
TEST(GatewayPoolTest, DescribesPortsWithoutATrailingBlankAndTheLocationAsABlock) {
  EXPECT_EQ(withPorts({80, 443}).getDescription(""), " ports[0]: 80\n ports[1]: 443\n");
  EXPECT_EQ(GatewayPool().getDescription(""), "");
  EXPECT_EQ(
      GatewayPool::getBuilder()
          .setId(1)
          .setFqdn("g")
          .setTcp(true)
          .setGeoLocation(GeoLocation::getBuilder().setCityName("Bonn").setRegionId("r").build())
          .setP2PAllowed(false)
          .build()
          .getDescription(""),
      " id: 1 \n fqdn: g \n tcp: true \n geoLocation {\n   cityName: Bonn \n   regionId: r \n"
      " }\n p2PAllowed: false \n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
