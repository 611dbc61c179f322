/*
 * Pins the wire form, parsing, builders, merging, equality, hashing and text descriptions of the
 * Account, FacebookAccount, GoogleAccount and Attribute schema messages. Write cases build a
 * message and compare its bytes with a hex string. Read cases parse hex, check the fields taken
 * and compare the bytes written back, which shows where unrecognised data ends up. Further tests
 * cover the builder's set, clear, merge and nested-builder calls, every parse entry point,
 * length-delimited streams and getDescription.
 */
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "id_korvel_server2.pb.h"
#include "msgkit/Error.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::emptyUnknownHash;
using schemas::testing::encoded;
using schemas::testing::expectReads;
using schemas::testing::expectWritten;
using schemas::testing::fromHex;
using schemas::testing::parsedHex;
using schemas::testing::ReadCase;
using schemas::testing::WireCase;
using schemas::testing::writtenHex;

FacebookAccount facebookWithId(std::int64_t id) {
  return FacebookAccount::getBuilder().setId(id).build();
}

Attribute attributeWithKey(std::string key) {
  return Attribute::getBuilder().setKey(std::move(key)).build();
}

// Each tag byte is the field number shifted left three bits plus the wire type. Field 5 as a
// varint gives 5*8+0 = 0x28, and field 6 as length-delimited gives 6*8+2 = 0x32. Version is
// written in zigzag form, so -1 becomes 1 and 5 becomes 10 (0x0A).
TEST(AccountMessagesTest, WritesSetFieldsInNumberOrderWithTheirWireForms) {
  const WireCase cases[] = {
      {"events unpacked in list order",
       [] {
         // Events go out unpacked, each with its own 0x28 tag, so UPGRADE and REGISTRATION appear
         // as 02 then 01, in the order given.
         return encoded(
             FacebookAccount::getBuilder().setEnabledEvents({UPGRADE, REGISTRATION}).build());
       },
       "28 02 28 01"},
      {"false still written",
       [] { return encoded(FacebookAccount::getBuilder().setPostToWall(false).build()); }, "18 00"},
      {"rights one entry each",
       [] {
         return encoded(FacebookAccount::getBuilder().setFacebookRights({"a", "bc"}).build());
       },
       "32 01 61 32 02 62 63"},
      {"every single value of a Facebook account",
       [] {
         // Fields are set out of order but written by number. A token expiration of 300 is the
         // varint AC 02, since 0x2C + 2*128 = 44 + 256 = 300.
         return encoded(FacebookAccount::getBuilder()
                            .setTokenExpiration(300)
                            .setToken("t")
                            .setLocale("de")
                            .setPostToWall(true)
                            .setUsername("u")
                            .setId(7)
                            .build());
       },
       "08 07 12 01 75 18 01 22 02 64 65 3A 01 74 40 AC 02"},
      {"Google account id alone",
       [] { return encoded(GoogleAccount::getBuilder().setId(5).build()); }, "10 05"},
      {"every field of a Google account",
       [] {
         // googleId is field 1 and id is field 2, so the string comes before the number even
         // though id was set later.
         return encoded(GoogleAccount::getBuilder()
                            .setSurname("s")
                            .setName("n")
                            .setRefreshToken("r")
                            .setEmail("e")
                            .setId(1)
                            .setGoogleId("g")
                            .build());
       },
       "0A 01 67 10 01 1A 01 65 22 01 72 2A 01 6E 32 01 73"},
      {"attribute with key and bytes",
       [] {
         // A bytes value is written as a length followed by the raw bytes, the same way a string
         // is.
         return encoded(
             Attribute::getBuilder().setKey("abc").setValue(fromHex("01 02 03")).build());
       },
       "0A 03 61 62 63 12 03 01 02 03"},
      {"empty attribute value still written",
       [] { return encoded(Attribute::getBuilder().setValue("").build()); }, "12 00"},
      {"version -1 in zigzag form",
       [] { return encoded(Account::getBuilder().setVersion(-1).build()); }, "38 01"},
      {"version 5 in zigzag form",
       [] { return encoded(Account::getBuilder().setVersion(5).build()); }, "38 0A"},
      {"field 16 has a two-byte tag",
       [] { return encoded(Account::getBuilder().setPicture("").build()); }, "82 01 00"},
      {"three attributes in list order",
       [] {
         // Field 17 needs the two-byte tag 8A 01 (17*8+2 = 138), just as field 16 needs 82 01.
         // Each attribute is written as its own record, in list order.
         return encoded(Account::getBuilder()
                            .setAttributes({attributeWithKey("a"), attributeWithKey("b"),
                                            attributeWithKey("c")})
                            .build());
       },
       "8A 01 03 0A 01 61 8A 01 03 0A 01 62 8A 01 03 0A 01 63"},
      {"number order whatever the order of the calls",
       [] {
         // The bytes are sorted by number: uuid 1, enabled 2, verifiedEmails 8, hasPassword 13
         // (0x68), brand 18 as VYR's 03, brandId 19, isShadow 20, usernamee 21. Enabled false is
         // still written because it was set.
         return encoded(Account::getBuilder()
                            .setUsernamee("x")
                            .setBrand(VYR)
                            .setIsShadow(true)
                            .setBrandId("b")
                            .setHasPassword(true)
                            .setVerifiedEmails({"v"})
                            .setUuid("u")
                            .setEnabled(false)
                            .build());
       },
       "0A 01 75 10 00 42 01 76 68 01 90 01 03 9A 01 01 62 A0 01 01 AA 01 01 78"},
      {"linked accounts",
       [] {
         // The Facebook account is field 12 (0x62) and the Google account is field 15 (0x7A), so
         // Facebook comes first even though Google was set first.
         return encoded(Account::getBuilder()
                            .setGoogleAccount(GoogleAccount::getBuilder().setId(5).build())
                            .setFacebookAccount(facebookWithId(7))
                            .build());
       },
       "62 02 08 07 7A 02 10 05"},
  };
  expectWritten(cases);
}

TEST(AccountMessagesTest, ReadsFieldsAndKeepsWhatItDoesNotTakeForTheEnd) {
  // Every field the parser does not take is kept and written after all known fields, such as F8 01
  // 05, which is field 31 as a varint.
  const ReadCase cases[] = {
      {"packed events stay unknown", "2A 02 02 01",
       [](const std::string& in) {
         // A length-delimited field 5 is the packed form, which this reader does not take for
         // events. It is kept as one unknown field and written back unchanged.
         const auto m = FacebookAccount::parseFrom(in);
         EXPECT_TRUE(m.enabledEvents().empty());
         EXPECT_EQ(m.unknown_fields().field_count(), 1);
         return writtenHex(m);
       },
       "2A 02 02 01"},
      {"an event number of no case", "28 04",
       [](const std::string& in) {
         // Event number 4 matches no case, so the list stays empty and the value is kept as an
         // unknown varint on field 5.
         const auto m = FacebookAccount::parseFrom(in);
         EXPECT_TRUE(m.enabledEvents().empty());
         EXPECT_EQ(m.unknown_fields().field(0).number(), 5);
         EXPECT_EQ(m.unknown_fields().field(0).varint(), 4u);
         return writtenHex(m);
       },
       "28 04"},
      {"duplicate events keep their order", "28 01 28 03 28 01",
       [](const std::string& in) {
         // Repeated values are all kept, in arrival order. On the wire REGISTRATION is 1 and
         // INFECTED_WEBSITE is 3.
         const auto m = FacebookAccount::parseFrom(in);
         EXPECT_EQ(std::vector<int>(m.enabledEvents().begin(), m.enabledEvents().end()),
                   (std::vector<int>{REGISTRATION, INFECTED_WEBSITE, REGISTRATION}));
         return writtenHex(m);
       },
       "28 01 28 03 28 01"},
      {"empty attribute value", "12 00",
       [](const std::string& in) {
         // An empty value still counts as present, so it is written back as 12 00.
         const auto m = Attribute::parseFrom(in);
         EXPECT_TRUE(m.hasValue());
         EXPECT_FALSE(m.hasKey());
         return writtenHex(m);
       },
       "12 00"},
      {"brand 0 is no case", "90 01 00",
       [](const std::string& in) {
         // Brand 0 is kept as unknown bytes, hasBrand stays false, and brand() answers the default
         // KORVEL.
         const auto m = Account::parseFrom(in);
         EXPECT_FALSE(m.hasBrand());
         EXPECT_EQ(m.brand(), KORVEL);
         return writtenHex(m);
       },
       "90 01 00"},
      {"brand 4 goes behind field 21", "90 01 04 AA 01 01 78",
       [](const std::string& in) {
         // The unknown brand is written after all known fields, so it moves behind usernamee,
         // field 21.
         const auto m = Account::parseFrom(in);
         EXPECT_FALSE(m.hasBrand());
         EXPECT_EQ(m.usernamee(), "x");
         return writtenHex(m);
       },
       "AA 01 01 78 90 01 04"},
      {"brand 7 stays unknown", "90 01 07",
       [](const std::string& in) {
         EXPECT_FALSE(Account::parseFrom(in).hasBrand());
         return writtenHex(Account::parseFrom(in));
       },
       "90 01 07"},
      {"a later text replaces an earlier one", "0A 01 61 0A 01 62",
       [](const std::string& in) {
         // When a string field is sent twice, the later value wins and only it is written back.
         EXPECT_EQ(Account::parseFrom(in).uuid(), "b");
         return writtenHex(Account::parseFrom(in));
       },
       "0A 01 62"},
      {"list elements keep their order around other fields", "42 01 61 0A 01 75 42 01 62",
       [](const std::string& in) {
         // The two verifiedEmails entries keep their relative order, but the written form groups
         // them after uuid, field 1.
         const auto m = Account::parseFrom(in);
         EXPECT_EQ(m.verifiedEmails().size(), 2);
         return writtenHex(m);
       },
       "0A 01 75 42 01 61 42 01 62"},
      {"the Facebook account sent twice merges", "62 02 08 07 62 04 12 02 61 62",
       [](const std::string& in) {
         // A nested message sent twice is merged field by field, giving id 7 and username "ab",
         // and is written as one record of length 6.
         const auto m = Account::parseFrom(in);
         EXPECT_EQ(m.facebookAccount().id(), 7);
         EXPECT_EQ(m.facebookAccount().username(), "ab");
         return writtenHex(m);
       },
       "62 06 08 07 12 02 61 62"},
      {"its lists hold the elements of both", "62 02 28 01 62 02 28 02",
       [](const std::string& in) { return writtenHex(Account::parseFrom(in)); },
       "62 04 28 01 28 02"},
      {"an unknown field between known ones moves to the end", "0A 01 61 F8 01 05 10 01",
       [](const std::string& in) { return writtenHex(Account::parseFrom(in)); },
       "0A 01 61 10 01 F8 01 05"},
      {"a list field as a varint", "40 01",
       [](const std::string& in) {
         // Field 8 arriving with the varint wire type (0x40) does not fit the list's string form,
         // so the list stays empty and the bytes are kept as unknown.
         EXPECT_TRUE(Account::parseFrom(in).verifiedEmails().empty());
         return writtenHex(Account::parseFrom(in));
       },
       "40 01"},
  };
  expectReads(cases);
}

TEST(AccountMessagesTest, MalformedBytesFailTheParse) {
  // Each input stops short: a string of length 5 with one byte, a nested record of length 5 with
  // two, a nested record of length 2 with one, a tag with no value, and a list entry of length 127
  // with nothing after it.
  for (const char* hex : {"0A 05 61", "62 05 08 07", "62 02 08", "38", "8A 01 7F"}) {
    EXPECT_THROW(parsedHex<Account>(hex), msgkit::Error) << hex;
  }
}

TEST(AccountMessagesTest, BuilderSetsAndClearsEachKindOfField) {
  auto builder = Account::getBuilder().setEnabled(false);
  EXPECT_EQ(writtenHex(builder.build()), "10 00");
  // An explicitly set false is written as 10 00, and clearing it removes the field entirely,
  // leaving no bytes.
  builder.clearEnabled();
  EXPECT_EQ(writtenHex(builder.build()), "");

  builder.setHasPassword(true).setBrand(TAVLO).setVersion(9).setVerifiedEmails({"v"});
  EXPECT_TRUE(builder.hasHasPassword());
  // Clearing each field restores its default value and its has-flag, and setting an empty list
  // removes the list, so nothing is written. hasHasPassword is the presence flag, while
  // hasPassword() is the field's value.
  builder.clearHasPassword().clearBrand().clearVersion().setVerifiedEmails({});
  EXPECT_FALSE(builder.hasHasPassword());
  EXPECT_FALSE(builder.hasPassword());
  EXPECT_FALSE(builder.hasBrand());
  EXPECT_EQ(builder.brand(), KORVEL);
  EXPECT_FALSE(builder.hasVersion());
  EXPECT_EQ(builder.version(), 0);
  EXPECT_EQ(writtenHex(builder.build()), "");
}

TEST(AccountMessagesTest, MergeReplacesSetValuesAppendsListsAndMergesLinkedAccounts) {
  auto builder =
      Account::getBuilder().setUuid("a").setName("n").setVerifiedEmails({"x"}).setFacebookAccount(
          FacebookAccount::getBuilder().setId(1).setFacebookRights({"r1"}).build());
  // Merging replaces scalars the other message sets (uuid becomes b) and keeps those it leaves
  // unset (name stays n). It appends lists (x, then y), merges the nested Facebook account field
  // by field and takes the brand.
  builder.mergeFrom(
      Account::getBuilder()
          .setUuid("b")
          .setVerifiedEmails({"y"})
          .setFacebookAccount(
              FacebookAccount::getBuilder().setUsername("u").setFacebookRights({"r2"}).build())
          .setBrand(TAVLO)
          .build());
  const Account merged = builder.build();
  // Scalar lines end with a space before the newline, list entries carry their index, nested
  // records indent two spaces further, and enum values print with a leading dot.
  EXPECT_EQ(merged.getDescription(""),
            " uuid: b \n name: n \n verifiedEmails[0]: x\n verifiedEmails[1]: y\n"
            " facebookAccount {\n   id: 1 \n   username: u \n   facebookRights[0]: r1\n"
            "   facebookRights[1]: r2\n }\n brand: .tavlo\n");

  // Merging an empty account changes nothing. Merging one that holds only an unknown field appends
  // its bytes after everything already written.
  builder.mergeFrom(Account());
  EXPECT_EQ(builder.build(), merged);
  builder.mergeFrom(parsedHex<Account>("F8 01 05"));
  EXPECT_EQ(writtenHex(builder.build()), writtenHex(merged) + " F8 01 05");
}

TEST(AccountMessagesTest, MergeFieldTakesTheValueOrMergesIntoWhatIsHeld) {
  const FacebookAccount named = FacebookAccount::getBuilder().setUsername("u").build();
  // With no Facebook account held, the merge takes the given one as it is.
  auto builder = Account::getBuilder().mergeFacebookAccount(named);
  EXPECT_TRUE(builder.hasFacebookAccount());
  EXPECT_EQ(builder.facebookAccount(), named);

  // With an account already held, the merge combines the two field by field, and the argument
  // itself stays unchanged.
  builder.mergeFacebookAccount(facebookWithId(7));
  EXPECT_EQ(builder.facebookAccount(),
            FacebookAccount::getBuilder().setUsername("u").setId(7).build());
  EXPECT_EQ(named, FacebookAccount::getBuilder().setUsername("u").build());
}

TEST(AccountMessagesTest, NestedBuilderStartsFromTheHeldAccountAndEditsIt) {
  auto builder = Account::getBuilder().setFacebookAccount(facebookWithId(7));
  // The reference edits the builder's own slot and starts from the held values, so the username
  // set on it appears in the next build.
  FacebookAccount::Builder& nested = builder.getFacebookAccountBuilder();
  EXPECT_EQ(nested.id(), 7);
  nested.setUsername("u");
  EXPECT_EQ(builder.build().facebookAccount(),
            FacebookAccount::getBuilder().setId(7).setUsername("u").build());

  auto fresh = Account::getBuilder();
  // Merely asking for the nested builder on an empty slot is enough to mark the field present.
  fresh.getGoogleAccountBuilder().setId(5);
  EXPECT_TRUE(fresh.hasGoogleAccount());
  fresh.clearGoogleAccount();
  EXPECT_FALSE(fresh.hasGoogleAccount());
  EXPECT_FALSE(fresh.getGoogleAccountBuilder().hasId());  // the cleared slot starts over
}

TEST(AccountMessagesTest, EqualityAndHashFollowHasFlagsValuesOrderAndUnknownFields) {
  const Account plain = Account::getBuilder().setUuid("u").build();
  EXPECT_EQ(Account::getBuilder().setUuid("u").build(), plain);
  EXPECT_EQ(Account::getBuilder().setUuid("u").build().hashValue(), plain.hashValue());
  // Unknown fields take part in equality, and a field explicitly set to false differs from one
  // that was never set.
  EXPECT_NE(parsedHex<Account>("0A 01 75 F8 01 05"), plain);
  EXPECT_NE(Account::getBuilder().setEnabled(false).build(), Account());

  const auto events = [](std::vector<DeviceEventEnum> list) {
    return FacebookAccount::getBuilder().setEnabledEvents(std::move(list)).build();
  };
  // List order counts for both equality and the hash.
  EXPECT_NE(events({UPGRADE, REGISTRATION}), events({REGISTRATION, UPGRADE}));
  EXPECT_NE(events({UPGRADE, REGISTRATION}).hashValue(),
            events({REGISTRATION, UPGRADE}).hashValue());

  // A brand adds its raw value to the hash, not a hash of it.
  const std::uint64_t withVyr =
      (7u * 31u + 3u) * 31u + static_cast<std::uint64_t>(emptyUnknownHash());
  // Traced: 7*31 + 3 = 220, and 220*31 = 6820, plus the hash of an empty unknown-field set.
  EXPECT_EQ(Account::getBuilder().setBrand(VYR).build().hashValue(),
            static_cast<std::int64_t>(withVyr));
}

TEST(AccountMessagesTest, EveryParseEntryPointReadsWhatTheWriterWrote) {
  // These bytes hold uuid u, a Facebook account with id 7, brand 2 (TAVLO) and unknown field 31,
  // already in last place, so writing them out reproduces them exactly.
  const std::string bytes = fromHex("0A 01 75 62 02 08 07 90 01 02 F8 01 05");
  const Account expected = Account::parseFrom(bytes);
  const msgkit::ExtensionRegistry registry;
  // Every overload, with or without an extension registry, and whether reading from a string, a
  // stream or a CodedInputStream, must give the same message.
  EXPECT_EQ(Account::parseFrom(bytes, registry), expected);
  std::istringstream plain(bytes);
  EXPECT_EQ(Account::parseFrom(plain), expected);
  std::istringstream withRegistry(bytes);
  EXPECT_EQ(Account::parseFrom(withRegistry, registry), expected);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  google::protobuf::io::CodedInputStream coded(data, static_cast<int>(bytes.size()));
  EXPECT_EQ(Account::parseFrom(coded), expected);
  google::protobuf::io::CodedInputStream codedWithRegistry(data, static_cast<int>(bytes.size()));
  EXPECT_EQ(Account::parseFrom(codedWithRegistry, registry), expected);
  EXPECT_EQ(schemas::testing::written(expected), bytes);
}

TEST(AccountMessagesTest, DelimitedRecordsReadOneByOneOrAsAList) {
  const Account first = Account::getBuilder().setUuid("1").build();
  const Account second = Account::getBuilder().setUuid("2").build();
  std::stringstream stream;
  // Each record is written with a length prefix, so the two can be read back one at a time from
  // the same stream.
  first.writeDelimitedTo(stream);
  second.writeDelimitedTo(stream);
  std::stringstream copy(stream.str());

  EXPECT_EQ(Account::parseDelimitedFrom(stream), first);
  EXPECT_EQ(Account::parseDelimitedFrom(stream), second);
  // At the end of the stream, the single-record read answers nullopt rather than throwing.
  EXPECT_EQ(Account::parseDelimitedFrom(stream), std::nullopt);
  EXPECT_EQ(Account::parseArrayDelimitedFrom(copy), (std::vector<Account>{first, second}));
  std::istringstream empty;
  EXPECT_TRUE(Account::parseArrayDelimitedFrom(empty).empty());

  // The second record's length prefix of 3 covers a string that claims 5 bytes, so the list read
  // throws instead of returning the first record.
  std::istringstream damaged(fromHex("03 0A 01 31 03 0A 05 32"));
  EXPECT_THROW(Account::parseArrayDelimitedFrom(damaged), msgkit::Error);
}

TEST(AccountMessagesTest, DescriptionShowsEachKindOfFieldInItsLineForm) {
  // Lines come in field order rather than call order, as uuid appearing before facebookAccount
  // shows.
  EXPECT_EQ(Account::getBuilder()
                .setFacebookAccount(facebookWithId(7))
                .setUuid("u1")
                .build()
                .getDescription(""),
            " uuid: u1 \n facebookAccount {\n   id: 7 \n }\n");
  // The prefix goes in front of every line, nested fields indent further, and a bytes value shows
  // only its length.
  EXPECT_EQ(Account::getBuilder()
                .setBrand(VYR)
                .setNotVerifiedEmails({"m"})
                .setAttributes({Attribute::getBuilder().setKey("k").setValue("abc").build()})
                .setHasPassword(true)
                .build()
                .getDescription("> "),
            ">  notVerifiedEmails[0]: m\n>  hasPassword: true \n>  attributes[0] {\n"
            ">    key: k \n>    value: 3 bytes \n> }\n>  brand: .vyr\n");
  // postToWall set to false is still shown, and it comes before the events, matching its lower
  // field number (3 against 5).
  EXPECT_EQ(FacebookAccount::getBuilder()
                .setEnabledEvents({UPGRADE})
                .setPostToWall(false)
                .build()
                .getDescription(""),
            " postToWall: false \n enabledEvents[0]: .upgrade\n");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
