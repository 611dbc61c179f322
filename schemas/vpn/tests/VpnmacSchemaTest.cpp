/*
 * Checks the generated messages of the Mac VPN schema: exact bytes for each field kind, how
 * unknown and mistyped fields survive a read and rewrite, every parse entry point,
 * length-delimited streams, merging, copying, nested builders, equality, hashing, descriptions
 * with hidden secrets, enum forms and the per-schema root singleton. Messages are built through
 * builders, then encoded or described, or parsed back from hex, so each case compares concrete
 * bytes or text. Some fields use the Common schema's AuthenticationMethod enum, and the last test
 * shows that the Mac and Common roots keep separate extension registries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgkit/Error.h"
#include "msgkit/GeneratedMessage.h"
#include "msgkit/MessageHash.h"
#include "schemas/testing/BuilderMessages.h"
#include "vpncommon.pb.h"
#include "vpnmac.pb.h"

namespace Com::Korvel::Vpn::Mac::Proto {
namespace {

using Common::Proto::AuthenticationMethod;
using schemas::testing::emptyUnknownHash;
using schemas::testing::encoded;
using schemas::testing::fromHex;
using schemas::testing::writtenHex;

// Builds an identity with only hwid set.
Hlmidentity identityOf(std::string hwid) { return Hlmidentity::getBuilder().setHwid(hwid).build(); }

// Builds a server with only the id set, written as zigzag 2n for n >= 0.
Hlmserver serverWithId(std::int64_t id) { return Hlmserver::getBuilder().setId(id).build(); }

TEST(VpnmacSchemaTest, WritesPresentFieldsInFieldNumberOrderWithTheirWireForms) {
  // Presence decides writing: an empty string and false are still written, as tag plus zero length
  // or zero, while an unset field writes nothing; id -1 gives 01 and 5 gives 0A under zigzag,
  // while the uint32 serverId 300 is the plain varint AC 02.
  schemas::testing::expectWritten({
      {"nothing set", [] { return encoded(Hlmserver()); }, ""},
      {"empty text still present",
       [] { return encoded(Hlmserver::getBuilder().setLocation("").build()); }, "12 00"},
      {"false still present",
       [] { return encoded(Hlmserver::getBuilder().setP2PAllowed(false).build()); }, "48 00"},
      {"zigzag -1", [] { return encoded(serverWithId(-1)); }, "08 01"},
      {"zigzag 5", [] { return encoded(serverWithId(5)); }, "08 0A"},
      {"sint32 -1", [] { return encoded(Hlmidentity::getBuilder().setMajorOsVersion(-1).build()); },
       "18 01"},
      {"uint32 300",
       [] { return encoded(VpnprofileRequest::getBuilder().setServerId(300).build()); },
       "10 AC 02"},
      {"empty password",
       [] { return encoded(GetAuthInfoResponse::getBuilder().setUserPassword("").build()); },
       "0A 00"},
      {"one server",
       [] { return encoded(Hlmservers::getBuilder().setServers({serverWithId(1)}).build()); },
       "0A 02 08 02"},
      {"two servers in list order",
       [] {
         return encoded(
             Hlmservers::getBuilder().setServers({serverWithId(1), serverWithId(2)}).build());
       },
       "0A 02 08 02 0A 02 08 04"},
      {"field 6 before field 7 whatever the setting order",
       [] {
         // Locale is field 6 (tag 32) and applicationVersion field 7 (tag 3A), so locale comes
         // first although it was set last.
         return encoded(
             Hlmidentity::getBuilder().setApplicationVersion("4.1").setLocale("x").build());
       },
       "32 01 78 3A 03 34 2E 31"},
      {"nested identity",
       [] {
         // The identity takes 16 bytes (length 10) inside field 1; majorOsVersion 10,
         // minorOsVersion 13 and build 7 are zigzag-doubled to 14, 1A and 0E.
         return encoded(ConnectivityRequest::getBuilder()
                            .setIdentity(Hlmidentity::getBuilder()
                                             .setHwid("abc")
                                             .setMajorOsVersion(10)
                                             .setMinorOsVersion(13)
                                             .setApplicationBuildVersion(7)
                                             .setApplicationVersion("4.1")
                                             .build())
                            .build());
       },
       "0A 10 0A 03 61 62 63 18 14 20 1A 28 0E 3A 03 34 2E 31"},
      {"enum number",
       [] {
         // Enums go out as their number: CONNECT_ALLOWED is 1 at field 1, and the Common PSK is 1
         // at field 2.
         return encoded(ConnectivityResponse::getBuilder().setStatus(CONNECT_ALLOWED).build());
       },
       "08 01"},
      {"common enum",
       [] {
         return encoded(
             GetAuthInfoRequest::getBuilder().setAuthenticationMethod(Common::Proto::PSK).build());
       },
       "10 01"},
  });
}

TEST(VpnmacSchemaTest, ReadsKnownFieldsAndKeepsTheRestAsUnknownFieldsWrittenLast) {
  struct Case {
    const char* name;
    const char* input;
    // Checks the parsed message and answers what it writes again.
    std::function<std::string(const std::string&)> parse;
    const char* rewritten;
  };
  // Each case parses hex, checks some accessors and rewrites; known fields come out by number, and
  // anything not read as a known field comes out after them.
  const Case cases[] = {
      {"empty input", "",
       [](const std::string& in) {
         // Empty input parses to a message with no field present.
         const auto m = Hlmserver::parseFrom(in);
         EXPECT_FALSE(m.hasId() || m.hasLocation() || m.hasP2PAllowed());
         return writtenHex(m);
       },
       ""},
      {"field 4 moves behind the known fields", "22 01 71 08 06",
       [](const std::string& in) {
         const auto m = Hlmserver::parseFrom(in);
         EXPECT_TRUE(m.hasId());
         EXPECT_EQ(m.id(), 3);
         EXPECT_EQ(m.unknown_fields().field_count(), 1);
         return writtenHex(m);
       },
       "08 06 22 01 71"},
      {"known number with another wire type", "10 05",
       [](const std::string& in) {
         const auto m = Hlmserver::parseFrom(in);
         EXPECT_FALSE(m.hasLocation());
         return writtenHex(m);
       },
       "10 05"},
      {"last occurrence wins", "12 01 61 12 01 62",
       [](const std::string& in) {
         EXPECT_EQ(Hlmserver::parseFrom(in).location(), "b");
         return writtenHex(Hlmserver::parseFrom(in));
       },
       "12 01 62"},
      {"second identity merges into the first", "0A 05 0A 03 61 62 63 0A 03 32 01 78",
       [](const std::string& in) {
         const auto m = ConnectivityRequest::parseFrom(in);
         EXPECT_EQ(m.identity().hwid(), "abc");
         EXPECT_EQ(m.identity().locale(), "x");
         return writtenHex(m);
       },
       "0A 08 0A 03 61 62 63 32 01 78"},
      {"same bytes as another request type",
       "0A 10 0A 03 61 62 63 18 14 20 1A 28 0E 3A 03 34 2E 31",
       [](const std::string& in) {
         // VpnregisterRequest reads the same bytes into an identity of the same shape, and locale
         // stays unset because it was not sent.
         const auto m = VpnregisterRequest::parseFrom(in);
         EXPECT_EQ(m.identity().majorOsVersion(), 10);
         EXPECT_EQ(m.identity().applicationVersion(), "4.1");
         EXPECT_FALSE(m.identity().hasLocale());
         return writtenHex(m);
       },
       "0A 10 0A 03 61 62 63 18 14 20 1A 28 0E 3A 03 34 2E 31"},
      {"servers keep their order", "0A 02 08 02 0A 02 08 04",
       [](const std::string& in) {
         const auto m = Hlmservers::parseFrom(in);
         EXPECT_EQ(m.servers().size(), 2);
         EXPECT_EQ(m.servers(0).id(), 1);
         EXPECT_EQ(m.servers(1).id(), 2);
         return writtenHex(m);
       },
       "0A 02 08 02 0A 02 08 04"},
      {"enum case", "08 02",
       [](const std::string& in) {
         // Status 2 is CONNECT_NOT_SUPPORTED_COUNTRY, a known case that is read and written back
         // as is.
         EXPECT_EQ(ConnectivityResponse::parseFrom(in).status(), CONNECT_NOT_SUPPORTED_COUNTRY);
         return writtenHex(ConnectivityResponse::parseFrom(in));
       },
       "08 02"},
      {"enum number of no case", "08 03",
       [](const std::string& in) {
         // Status 3 matches no case and is kept as an unknown varint with its value.
         const auto m = ConnectivityResponse::parseFrom(in);
         EXPECT_FALSE(m.hasStatus());
         EXPECT_EQ(m.unknown_fields().field(0).varint(), 3u);
         return writtenHex(m);
       },
       "08 03"},
      {"negative enum number keeps its sign", "08 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& in) {
         // A -1 enum number, sent as a ten-byte varint, is kept unknown and reads back as -1 when
         // its 64 bits are taken as signed.
         const auto m = ConnectivityResponse::parseFrom(in);
         EXPECT_FALSE(m.hasStatus());
         EXPECT_EQ(static_cast<std::int64_t>(m.unknown_fields().field(0).varint()), -1);
         return writtenHex(m);
       },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"enum field as length-delimited", "0A 00",
       [](const std::string& in) {
         // A length-delimited record at the status number is not the enum and is kept as is.
         EXPECT_FALSE(ConnectivityResponse::parseFrom(in).hasStatus());
         return writtenHex(ConnectivityResponse::parseFrom(in));
       },
       "0A 00"},
      {"common enum case", "10 01",
       [](const std::string& in) {
         EXPECT_EQ(GetAuthInfoRequest::parseFrom(in).authenticationMethod(), Common::Proto::PSK);
         return writtenHex(GetAuthInfoRequest::parseFrom(in));
       },
       "10 01"},
      {"common enum number of no case", "10 02",
       [](const std::string& in) {
         // Common number 2 matches no AuthenticationMethod case, so it is kept as unknown field 2.
         const auto m = GetAuthInfoRequest::parseFrom(in);
         EXPECT_FALSE(m.hasAuthenticationMethod());
         EXPECT_EQ(m.unknown_fields().field(0).number(), 2);
         return writtenHex(m);
       },
       "10 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parse(fromHex(c.input)), c.rewritten);
  }
}

// Every registry-taking and registry-less form answers the same message.
template <msgkit::GeneratedMessage M>
void expectEveryEntryPointReads(const std::string& bytes) {
  // An empty registry is passed to every registry-taking form, so each must answer exactly what
  // the plain string form reads.
  const msgkit::ExtensionRegistry registry;
  const M expected = M::parseFrom(bytes);
  EXPECT_EQ(M::parseFrom(bytes, registry), expected);
  std::istringstream plain(bytes);
  EXPECT_EQ(M::parseFrom(plain), expected);
  std::istringstream withRegistry(bytes);
  EXPECT_EQ(M::parseFrom(withRegistry, registry), expected);
  // Each CodedInputStream is made fresh over the bytes, because one read advances it.
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  EXPECT_EQ(M::parseFrom(coded), expected);
  google::protobuf::io::CodedInputStream codedWithRegistry(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(M::parseFrom(codedWithRegistry, registry), expected);
  // Writing the parsed message must give back the input, so inputs are in canonical order: known
  // fields by number, then unknown fields.
  EXPECT_EQ(schemas::testing::written(expected), bytes);
}

TEST(VpnmacSchemaTest, EveryParseEntryPointReadsWhatTheWriterWrote) {
  // The server input ends with unknown field 4 after the known fields 1, 2 and 9.
  expectEveryEntryPointReads<Hlmserver>(fromHex("08 06 12 01 61 48 01 22 01 71"));
  expectEveryEntryPointReads<ConnectivityRequest>(fromHex("0A 08 0A 03 61 62 63 32 01 78 58 01"));
  expectEveryEntryPointReads<Hlmservers>(fromHex("0A 02 08 02 0A 02 08 04"));
}

TEST(VpnmacSchemaTest, DelimitedRecordsReadOneByOneAndAsAList) {
  std::stringstream stream;
  // Each server is written as a varint length followed by its bytes, one after another.
  for (std::int64_t id = 1; id <= 2; ++id) serverWithId(id).writeDelimitedTo(stream);
  // A second stream over the same bytes lets the list reader start from the beginning.
  std::stringstream copy(stream.str());

  EXPECT_EQ(Hlmserver::parseDelimitedFrom(stream), serverWithId(1));
  EXPECT_EQ(Hlmserver::parseDelimitedFrom(stream), serverWithId(2));
  // At the end of the stream the single-record reader answers nullopt, not an error.
  EXPECT_EQ(Hlmserver::parseDelimitedFrom(stream), std::nullopt);

  const auto all = Hlmserver::parseArrayDelimitedFrom(copy);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], serverWithId(2));
  std::istringstream empty;
  // An empty stream gives an empty list.
  EXPECT_TRUE(Hlmserver::parseArrayDelimitedFrom(empty).empty());
}

TEST(VpnmacSchemaTest, ADamagedRecordFailsTheWholeListAndLeavesTheReadRecordsConsumed) {
  std::string records;
  for (std::int64_t id = 1; id <= 5; ++id) {
    std::ostringstream one;
    serverWithId(id).writeDelimitedTo(one);
    // The third record's field claims more bytes than its record holds.
    records += id == 3 ? fromHex("02 12 05") : one.str();
  }
  // Records 1 and 2 read; record 3 declares 2 bytes, but its field 2 claims 5, so the list read
  // throws, the two servers read so far are lost, and the stream stands just after record 3.
  std::istringstream stream(records);
  EXPECT_THROW(Hlmserver::parseArrayDelimitedFrom(stream), msgkit::Error);
  // The next single read therefore yields server 4.
  EXPECT_EQ(Hlmserver::parseDelimitedFrom(stream), serverWithId(4));
}

TEST(VpnmacSchemaTest, MergeReplacesSetFieldsAppendsListsAndMergesIdentities) {
  // a, b and c have ids 10, 11 and 12, written under zigzag as hex 14, 16 and 18.
  const Hlmserver a = serverWithId(10);
  const Hlmserver b = serverWithId(11);
  const Hlmserver c = serverWithId(12);
  struct Case {
    const char* name;
    std::function<std::string()> merged;  // the description of the merge's result
    std::string expected;
  };
  const Case cases[] = {
      {"worked example",
       [] {
         // Fields that the merged message sets replace the builder's (location A becomes B) or are
         // added (p2PAllowed false); id and region, unset there, stay.
         return Hlmserver::getBuilder()
             .setId(5)
             .setLocation("A")
             .setRegion("R")
             .mergeFrom(Hlmserver::getBuilder().setLocation("B").setP2PAllowed(false).build())
             .build()
             .getDescription("");
       },
       " id: 5 \n location: B \n region: R \n p2PAllowed: false \n"},
      {"a default value with its flag set overrides",
       [] {
         // An id explicitly set to 0 is present, so it overwrites 9.
         return Hlmserver::getBuilder()
             .setId(9)
             .mergeFrom(serverWithId(0))
             .build()
             .getDescription("");
       },
       " id: 0 \n"},
      {"an empty message changes nothing",
       [] {
         return Hlmserver::getBuilder().setId(9).mergeFrom(Hlmserver()).build().getDescription("");
       },
       " id: 9 \n"},
      {"only unknown fields",
       [] {
         // A message holding only unknown field 4 leaves id alone and adds its unknown field,
         // described as a bare number and value.
         return Hlmserver::getBuilder()
             .setId(9)
             .mergeFrom(Hlmserver::parseFrom(fromHex("20 07")))
             .build()
             .getDescription("");
       },
       " id: 9 \n 4: 7\n"},
      {"lists append, once and again",
       [&] {
         // Each merge appends a and b again: c, a, b after one merge, then c, a, b, a, b after
         // two.
         const auto ab = Hlmservers::getBuilder().setServers({a, b}).build();
         auto builder = Hlmservers::getBuilder().setServers({c});
         builder.mergeFrom(ab);
         const std::string once = writtenHex(builder.build());
         builder.mergeFrom(ab);
         return once + " | " + writtenHex(builder.build());
       },
       "0A 02 08 18 0A 02 08 14 0A 02 08 16 | 0A 02 08 18 0A 02 08 14 0A 02 08 16 0A 02 08 14 0A "
       "02 "
       "08 16"},
      {"a builder's own message doubles its list",
       [&] {
         // Merging the builder's own message appends its two servers once, giving four.
         auto builder = Hlmservers::getBuilder().setServers({a, b});
         builder.mergeFrom(builder.getMessage());
         return writtenHex(builder.build());
       },
       "0A 02 08 14 0A 02 08 16 0A 02 08 14 0A 02 08 16"},
      {"identity fields of the given value win, the others stay",
       [] {
         // mergeIdentity goes field by field: hwid h2 replaces h1, vpnName is added and locale de
         // stays.
         return VpnregisterRequest::getBuilder()
             .setIdentity(Hlmidentity::getBuilder().setHwid("h1").setLocale("de").build())
             .mergeIdentity(Hlmidentity::getBuilder().setHwid("h2").setVpnName("v").build())
             .build()
             .getDescription("");
       },
       " identity {\n   hwid: h2 \n   vpnName: v \n   locale: de \n }\n"},
      {"merging a request keeps the builder's serverId",
       [] {
         // Only identity and onDemand are set in the incoming request, so serverId 4 stays and
         // onDemand 0 replaces 1.
         return VpnprofileRequest::getBuilder()
             .setServerId(4)
             .setOnDemand(1)
             .mergeFrom(VpnprofileRequest::getBuilder()
                            .setIdentity(identityOf("h"))
                            .setOnDemand(0)
                            .build())
             .build()
             .getDescription("");
       },
       " identity {\n   hwid: h \n }\n serverId: 4 \n onDemand: 0 \n"},
  };
  for (const Case& each : cases) EXPECT_EQ(each.merged(), each.expected) << each.name;
}

TEST(VpnmacSchemaTest, CopiesMadeByMergeEqualTheirSource) {
  auto builder = VpnprofileRequest::getBuilder().setIdentity(identityOf("h")).setServerId(7);
  const VpnprofileRequest message = builder.build();
  // toBuilder, builderWithPrototype and clone each start from the given message's or builder's
  // fields, so building without edits gives an equal message.
  EXPECT_EQ(message.toBuilder().build(), message);
  EXPECT_EQ(VpnprofileRequest::builderWithPrototype(message).build(), message);
  EXPECT_EQ(builder.clone().build(), builder.build());
}

TEST(VpnmacSchemaTest, NestedIdentityBuilderEditsTheParentsField) {
  auto builder = ConnectivityRequest::getBuilder().setIdentity(identityOf("h1"));
  // getIdentityBuilder returns a reference to a builder held by the parent, starting from the held
  // identity, and a second call returns the same object.
  Hlmidentity::Builder& nested = builder.getIdentityBuilder();
  EXPECT_EQ(nested.hwid(), "h1");  // starts from what the field held
  EXPECT_EQ(&builder.getIdentityBuilder(), &nested);
  nested.setLocale("de");
  // Edits through the nested builder are visible in the parent at once and carried into build
  // together with the held hwid.
  EXPECT_EQ(builder.identity().locale(), "de");
  EXPECT_EQ(builder.build().identity().hwid(), "h1");

  auto fresh = ConnectivityRequest::getBuilder();
  // The test keeps using this reference after clearIdentity, where it still holds h2 but no longer
  // feeds the parent.
  Hlmidentity::Builder& held = fresh.getIdentityBuilder();
  EXPECT_TRUE(fresh.hasIdentity());  // asking for the nested builder sets the field
  held.setHwid("h2");
  fresh.clearIdentity();
  EXPECT_FALSE(fresh.hasIdentity());
  // The cleared field's nested builder goes on alone with what the field held.
  held.setLocale("fr");
  EXPECT_EQ(held.build(), Hlmidentity::getBuilder().setHwid("h2").setLocale("fr").build());
  EXPECT_FALSE(fresh.hasIdentity());
}

TEST(VpnmacSchemaTest, EqualityGoesByHasFlagsValuesOrderAndUnknownFields) {
  struct Case {
    const char* name;
    Hlmservers lhs;
    Hlmservers rhs;
    bool equal;
  };
  // Builds a list message from the given servers, in order.
  const auto list = [](std::vector<Hlmserver> servers) {
    return Hlmservers::getBuilder().setServers(std::move(servers)).build();
  };
  // A server with no field set, compared against one whose id is explicitly 0.
  const Hlmserver unset;
  // Equality counts presence, list order and unknown fields; the two location strings hold
  // different byte sequences yet must compare equal and hash alike.
  const Case cases[] = {
      {"empty lists", Hlmservers(), Hlmservers(), true},
      {"same servers", list({serverWithId(1), serverWithId(2)}),
       list({serverWithId(1), serverWithId(2)}), true},
      {"swapped servers", list({serverWithId(1), serverWithId(2)}),
       list({serverWithId(2), serverWithId(1)}), false},
      {"id 0 set against id unset", list({serverWithId(0)}), list({unset}), false},
      {"canonically equivalent locations",
       list({Hlmserver::getBuilder().setLocation("Bogot\xC3\xA1").build()}),
       list({Hlmserver::getBuilder().setLocation("Bogota\xCC\x81").build()}), true},
      {"different unknown fields", Hlmservers::parseFrom(fromHex("10 01")),
       Hlmservers::parseFrom(fromHex("10 02")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lhs == c.rhs, c.equal) << c.name;
    // Only equal pairs are checked for equal hashes, since unequal ones may collide.
    if (c.equal) {
      EXPECT_EQ(c.lhs.hashValue(), c.rhs.hashValue()) << c.name;
    }
  }
  const Hlmservers one = list({serverWithId(1)});
  EXPECT_TRUE(one == one);
}

TEST(VpnmacSchemaTest, HashStartsAtSevenAndAddsEachPresentFieldTimesThirtyOne) {
  // The hash's arithmetic wraps; unsigned arithmetic here wraps the same way.
  const auto fold = [](std::initializer_list<std::uint64_t> terms) {
    // Starts at 7, multiplies by 31 and adds each present field's term in field order, then folds
    // in the empty unknown-field hash the same way.
    std::uint64_t h = 7;
    for (const std::uint64_t term : terms) h = h * 31 + term;
    return static_cast<std::int64_t>(h * 31 + static_cast<std::uint64_t>(emptyUnknownHash()));
  };
  const std::int64_t u = emptyUnknownHash();
  // An empty server is 7 * 31 = 217 plus the unknown-field hash; a status of 1 gives (217 + 1) *
  // 31 = 6758.
  EXPECT_EQ(Hlmserver().hashValue(), 217 + u);
  EXPECT_EQ(ConnectivityResponse::getBuilder().setStatus(CONNECT_ALLOWED).build().hashValue(),
            6758 + u);
  // A scalar contributes its std::hash value, and a nested message contributes its own hashValue.
  EXPECT_EQ(Hlmserver::getBuilder().setId(42).setP2PAllowed(true).build().hashValue(),
            fold({std::hash<std::int64_t>{}(42), std::hash<bool>{}(true)}));
  const Hlmidentity identity = identityOf("h");
  EXPECT_EQ(ConnectivityRequest::getBuilder().setIdentity(identity).build().hashValue(),
            fold({static_cast<std::uint64_t>(identity.hashValue())}));
}

TEST(VpnmacSchemaTest, DescriptionShowsPresentFieldsAndRedactsSecrets) {
  const Hlmserver server =
      Hlmserver::getBuilder().setId(7).setCountryIso("de").setP2PAllowed(false).build();
  struct Case {
    const char* name;
    std::string description;
    const char* expected;
  };
  // Scalars end with a blank before the line break, enums use the dotted name with none, bytes
  // fields show only their length, and the three password and key fields show <redacted> instead
  // of their text.
  const Case cases[] = {
      {"nothing set", Hlmserver().getDescription(""), ""},
      {"scalars", server.getDescription(""), " id: 7 \n countryIso: de \n p2PAllowed: false \n"},
      {"list elements numbered and indented",
       Hlmservers::getBuilder().setServers({server, serverWithId(8)}).build().getDescription(""),
       " servers[0] {\n   id: 7 \n   countryIso: de \n   p2PAllowed: false \n}\n"
       " servers[1] {\n   id: 8 \n}\n"},
      {"singular block under an indent",
       ConnectivityRequest::getBuilder()
           .setIdentity(identityOf("abc"))
           .build()
           .getDescription("  "),
       "   identity {\n     hwid: abc \n   }\n"},
      {"enum without the trailing blank",
       ConnectivityResponse::getBuilder().setStatus(CONNECT_ALLOWED).build().getDescription(""),
       " status: .connectAllowed\n"},
      {"common enum",
       GetAuthInfoRequest::getBuilder()
           .setAuthenticationMethod(Common::Proto::CERTIFICATE)
           .build()
           .getDescription(""),
       " authenticationMethod: .certificate\n"},
      {"bytes by length",
       VpnprofileResponse::getBuilder()
           .setProfileFile("abc")
           .setMd5Hex("ff")
           .build()
           .getDescription(""),
       " profileFile: 3 bytes \n md5Hex: ff \n"},
      {"secrets redacted",
       GetAuthInfoResponse::getBuilder()
           .setUserPassword("pw")
           .setPkcsPassword("pk")
           .setPkcs12Bundle("1234")
           .setPreSharedKey("psk")
           .build()
           .getDescription(""),
       " userPassword: <redacted> \n pkcsPassword: <redacted> \n pkcs12Bundle: 4 bytes \n"
       " preSharedKey: <redacted> \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.description, c.expected) << c.name;
}

TEST(VpnmacSchemaTest, ClassNamesAndEnumerationForms) {
  // className joins the dotted namespace and the message name, and works on the type or on an
  // instance.
  EXPECT_EQ(Hlmserver::className(), "Com.Korvel.Vpn.Mac.Proto.Hlmserver");
  EXPECT_EQ(GetAuthInfoRequest().className(), "Com.Korvel.Vpn.Mac.Proto.GetAuthInfoRequest");
  EXPECT_EQ(VpnprofileResponse::className(), "Com.Korvel.Vpn.Mac.Proto.VpnprofileResponse");

  // Enum descriptions use the dotted lower-camel name; fromNumber answers nullopt for 3 and -1,
  // which match no case.
  EXPECT_EQ(msgkit::description(CONNECT_UNKNOWN), ".connectUnknown");
  EXPECT_EQ(msgkit::debugDescription(CONNECT_NOT_SUPPORTED_COUNTRY), ".connectNotSupportedCountry");
  EXPECT_EQ(msgkit::fromNumber<ConnectivityStatus>(2), CONNECT_NOT_SUPPORTED_COUNTRY);
  EXPECT_EQ(msgkit::fromNumber<ConnectivityStatus>(3), std::nullopt);
  EXPECT_EQ(msgkit::fromNumber<ConnectivityStatus>(-1), std::nullopt);
}

TEST(VpnmacSchemaTest, RootsAreMadeOnceAndCopiesShareTheirRegistry) {
  // Four threads ask for the shared root at once, and each must see the same registry, so the root
  // is made only once.
  const auto registry = VpnmacRoot::sharedInstance().extensionRegistry;
  std::vector<std::thread> threads;
  // Each slot of seen is written only by its own thread, and the join below comes before any read.
  std::vector<const msgkit::ExtensionRegistry*> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back(
        [&seen, i] { seen[i] = VpnmacRoot::sharedInstance().extensionRegistry.get(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* each : seen) EXPECT_EQ(each, registry.get());

  // A copy of the root is a separate value: giving it a new registry leaves the shared root's
  // registry as it was.
  VpnmacRoot copy = VpnmacRoot::sharedInstance();
  copy.extensionRegistry = std::make_shared<msgkit::ExtensionRegistry>();
  EXPECT_EQ(VpnmacRoot::sharedInstance().extensionRegistry, registry);
  // The Common schema's root holds its own registry.
  EXPECT_NE(Common::Proto::VpncommonRoot::sharedInstance().extensionRegistry, registry);
}

}  // namespace
}  // namespace Com::Korvel::Vpn::Mac::Proto
