/*
 * Checks the generated Hlserver, Hlservers and Vpnsettings messages: their protobuf bytes, how
 * repeated and nested records are read, merging, nested builders, equality, JSON and text
 * descriptions. A server holds a zigzag id, several text fields and a flag. Hlservers and
 * Vpnsettings each hold a repeated list of servers, and Vpnsettings also holds an Hlidentity,
 * built here through the named helper. Lists keep their order when written, read, merged and
 * compared, while a singular nested record merges field by field when it meets another.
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
using schemas::testing::parsedHex;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds a server with only the id set; id n >= 0 is written as 2n, so server(1) and server(2)
// give 08 02 and 08 04.
Hlserver server(std::int64_t id) { return Hlserver::getBuilder().setId(id).build(); }

TEST(VpnsettingsTest, WritesServersAndSettingsWithSetFieldsOnly) {
  // For id 150 zigzag gives 300, which as a varint is AC 02: the low seven bits 0x2C with the
  // continuation bit, then 300 >> 7 = 2.
  schemas::testing::expectWritten({
      {"empty server", [] { return encoded(Hlserver()); }, ""},
      {"id 1", [] { return encoded(server(1)); }, "08 02"},
      {"id -1", [] { return encoded(server(-1)); }, "08 01"},
      {"id 150", [] { return encoded(server(150)); }, "08 AC 02"},
      {"smallest id", [] { return encoded(server(kMin)); }, "08 FF FF FF FF FF FF FF FF FF 01"},
      {"p2p false", [] { return encoded(Hlserver::getBuilder().setP2PAllowed(false).build()); },
       "48 00"},
      {"every field, in number order",
       [] {
         // Fields are set in reverse but written by number: id 1, location 2, address 3, region 7,
         // countryIso 8, p2PAllowed 9, each text field as a length followed by its bytes.
         return encoded(Hlserver::getBuilder()
                            .setP2PAllowed(true)
                            .setCountryIso("DE")
                            .setRegion("r")
                            .setAddress("a")
                            .setLocation("l")
                            .setId(2)
                            .build());
       },
       "08 04 12 01 6C 1A 01 61 3A 01 72 42 02 44 45 48 01"},
      {"one empty server in a list",
       [] { return encoded(Hlservers::getBuilder().setServers({Hlserver()}).build()); }, "0A 00"},
      {"settings with one empty server",
       [] { return encoded(Vpnsettings::getBuilder().setServers({Hlserver()}).build()); }, "12 00"},
      {"settings with an empty identity",
       [] { return encoded(Vpnsettings::getBuilder().setIdentity(Hlidentity()).build()); },
       "0A 00"},
      {"settings: identity before the servers",
       [] {
         // Identity is field 1 and servers field 2, so the identity record comes first although
         // the servers were set first; each server is its own tag-12 record.
         return encoded(Vpnsettings::getBuilder()
                            .setServers({server(1), server(2)})
                            .setIdentity(named("v"))
                            .build());
       },
       "0A 03 22 01 76 12 02 08 02 12 02 08 04"},
      {"empty lists", [] { return encoded(Hlservers()); }, ""},
  });
}

TEST(VpnsettingsTest, ReadsListsInArrivalOrderAndMergesRepeatedIdentities) {
  // Each field-2 record adds one server, in arrival order.
  const Vpnsettings servers = parsedHex<Vpnsettings>("12 02 08 02 12 02 08 04");
  ASSERT_EQ(servers.servers_size(), 2);
  EXPECT_EQ(servers.servers(0), server(1));
  EXPECT_EQ(servers.servers(1), server(2));

  // The second record's name wins; what only the first set survives.
  const Vpnsettings identities = parsedHex<Vpnsettings>("0A 05 22 01 61 10 01 0A 03 22 01 62");
  EXPECT_EQ(identities.identity().vpnName(), "b");
  EXPECT_EQ(schemas::testing::writtenHex(identities.identity()), "22 01 62 10 01");

  // Field 4 of a server lies in its extension range: kept, and written after the fields.
  EXPECT_EQ(schemas::testing::rewritten<Hlserver>("20 01 48 01 08 02"), "08 02 48 01 20 01");
  // The same field survives unchanged inside a server nested in a list.
  EXPECT_EQ(schemas::testing::rewritten<Hlservers>("0A 02 20 01"), "0A 02 20 01");
}

TEST(VpnsettingsTest, MergeAppendsServersAndMergesTheIdentity) {
  auto builder = Vpnsettings::getBuilder().setServers({server(3)}).setIdentity(named("v"));
  // Merging appends the incoming servers after the held one and merges the identity; the incoming
  // settings carry no identity, so vpnName v stays.
  builder.mergeFrom(Vpnsettings::getBuilder().setServers({server(1), server(2)}).build());
  ASSERT_EQ(builder.servers().size(), 3);
  EXPECT_EQ(builder.servers()[0], server(3));
  EXPECT_EQ(builder.servers()[2], server(2));
  EXPECT_EQ(builder.identity().vpnName(), "v");

  auto lists = Hlservers::getBuilder().setServers({server(3)});
  lists.mergeFrom(Hlservers::getBuilder().setServers({server(1)}).build());
  EXPECT_EQ(lists.build(), Hlservers::getBuilder().setServers({server(3), server(1)}).build());

  auto fields = Hlserver::getBuilder().setId(1).setRegion("r");
  // Set fields of the incoming server replace held ones (region r becomes s) or are added
  // (p2PAllowed false), while id 1, absent from it, stays.
  fields.mergeFrom(Hlserver::getBuilder().setRegion("s").setP2PAllowed(false).build());
  EXPECT_EQ(fields.build(),
            Hlserver::getBuilder().setId(1).setRegion("s").setP2PAllowed(false).build());
}

TEST(VpnsettingsTest, IdentitySubBuilderStartsFromTheHeldIdentity) {
  auto builder = Vpnsettings::getBuilder().setIdentity(named("held"));
  // The sub-builder starts from the held identity, and editing it changes what identity() reports,
  // so it edits the field in place.
  EXPECT_EQ(builder.getIdentityBuilder().vpnName(), "held");
  EXPECT_EQ(builder.build().identity(), named("held"));
  builder.getIdentityBuilder().setVpnName("edited");
  EXPECT_EQ(builder.identity().vpnName(), "edited");

  Vpnsettings::Builder fresh;
  // Merely asking for the sub-builder marks the identity present, as an empty Hlidentity.
  fresh.getIdentityBuilder();
  EXPECT_TRUE(fresh.hasIdentity());
  EXPECT_EQ(fresh.build(), Vpnsettings::getBuilder().setIdentity(Hlidentity()).build());
  // clearIdentity removes the field again, so presence follows the last call.
  fresh.clearIdentity();
  EXPECT_FALSE(fresh.hasIdentity());
}

TEST(VpnsettingsTest, ServerListOrderCountsForEquality) {
  const auto ab = Hlservers::getBuilder().setServers({server(1), server(2)}).build();
  const auto ba = Hlservers::getBuilder().setServers({server(2), server(1)}).build();
  // List order counts for equality, and equal lists also give equal hash values.
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, Hlservers::getBuilder().setServers({server(1), server(2)}).build());
  EXPECT_EQ(ab.hashValue(),
            Hlservers::getBuilder().setServers({server(1), server(2)}).build().hashValue());
}

TEST(VpnsettingsTest, JsonFormUsesTheSchemaKeys) {
  // Absent fields are left out of the JSON, so an empty message gives an empty object.
  EXPECT_EQ(Hlservers().toJsonDictionary(), json::object());
  EXPECT_EQ(Vpnsettings().toJsonDictionary(), json::object());
  EXPECT_EQ(Vpnsettings::getBuilder().setIdentity(Hlidentity()).build().toJsonDictionary(),
            json({{"identity", json::object()}}));
  // The int64 id goes out as a decimal string, text fields as strings and the flag as a JSON
  // boolean; keys are the schema names countryISO and p2pAllowed, not the accessor spellings.
  EXPECT_EQ(Hlserver::getBuilder()
                .setId(kMin)
                .setLocation("l")
                .setAddress("a")
                .setRegion("r")
                .setCountryIso("DE")
                .setP2PAllowed(true)
                .build()
                .toJsonDictionary(),
            json({{"id", "-9223372036854775808"},
                  {"location", "l"},
                  {"address", "a"},
                  {"region", "r"},
                  {"countryISO", "DE"},
                  {"p2pAllowed", true}}));
  // A list becomes a JSON array of objects, with an empty object for a server that has no fields
  // set.
  EXPECT_EQ(Vpnsettings::getBuilder()
                .setIdentity(named("v"))
                .setServers({server(1), Hlserver()})
                .build()
                .toJsonDictionary(),
            json({{"identity", {{"vpnName", "v"}}}, {"servers", {{{"id", "1"}}, json::object()}}}));
  EXPECT_EQ(Hlserver::fromJsonDictionary({{"id", "-9223372036854775808"}}).id(), kMin);
}

TEST(VpnsettingsTest, JsonDecoderSkipsWrongKindsAndFieldNameKeys) {
  struct Case {
    json dictionary;
    const char* description;
  };
  // Each case pairs a dictionary with the description of what was read: an id given as a JSON
  // number, with stray characters or beyond the int64 range is dropped, as are accessor-spelled
  // keys and values of the wrong JSON kind, while valid keys beside them still apply.
  const Case cases[] = {
      {{{"id", 42}}, ""},
      {{{"id", "42"}}, " id: 42 \n"},
      {{{"id", "4x2"}, {"region", "r"}}, " region: r \n"},
      {{{"id", "9223372036854775808"}}, ""},
      {{{"countryIso", "DE"}, {"p2PAllowed", true}}, ""},
      {{{"countryISO", "DE"}, {"p2pAllowed", true}}, " countryIso: DE \n p2PAllowed: true \n"},
      {{{"p2pAllowed", "true"}, {"location", 1}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hlserver::fromJsonDictionary(c.dictionary).getDescription(""), c.description)
        << c.dictionary.dump();
  }
  // A servers value that is an object rather than an array, or an array holding a non-object,
  // yields no servers at all rather than a partial list.
  EXPECT_EQ(Hlservers::fromJsonDictionary({{"servers", {{"id", "1"}}}}), Hlservers());
  EXPECT_EQ(Hlservers::fromJsonDictionary({{"servers", {{{"id", "1"}}, 3}}}), Hlservers());
  // A string where the identity object belongs is skipped, while the servers beside it are still
  // read.
  EXPECT_EQ(Vpnsettings::fromJsonData(R"({"identity":"v","servers":[{"id":"1"},{}]})"),
            Vpnsettings::getBuilder().setServers({server(1), Hlserver()}).build());
}

TEST(VpnsettingsTest, DescribesServersAsNumberedBlocks) {
  // Descriptions use the accessor spellings countryIso and p2PAllowed rather than the JSON keys,
  // and a false flag is shown because it is present.
  EXPECT_EQ(Hlserver::getBuilder()
                .setId(-1)
                .setAddress("a")
                .setRegion("r")
                .setCountryIso("DE")
                .setP2PAllowed(false)
                .build()
                .getDescription(""),
            " id: -1 \n address: a \n region: r \n countryIso: DE \n p2PAllowed: false \n");
  // Each list element gets a numbered block; unlike a singular block, its closing brace carries
  // only the outer indent, with no extra space.
  EXPECT_EQ(Vpnsettings::getBuilder()
                .setIdentity(named("v"))
                .setServers({server(1), Hlserver()})
                .build()
                .getDescription(""),
            " identity {\n   vpnName: v \n }\n servers[0] {\n   id: 1 \n}\n servers[1] {\n}\n");
  // With a two-space indent, each header line gets those two plus one, inner lines two more, and
  // the list's closing brace just the two.
  EXPECT_EQ(Hlservers::getBuilder().setServers({server(2)}).build().getDescription("  "),
            "   servers[0] {\n     id: 2 \n  }\n");
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Common::Proto
