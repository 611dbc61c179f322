/*
 * Pins the wire form, parsing, merging, builder behaviour and descriptions of the credential
 * messages: AUID, login ticket, installation ticket, brand, Facebook and the two Google forms.
 * Write cases compare built messages with hex. Read cases parse hex and compare what is written
 * back, so duplicates, unknown tags and wrong wire types show where they end up. Later tests check
 * that a bad nested record fails the outer parse and that the two Google forms are separate
 * fields.
 */
#include <gtest/gtest.h>

#include "id_korvel_server2.pb.h"
#include "msgkit/Error.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::encoded;
using schemas::testing::expectReads;
using schemas::testing::expectWritten;
using schemas::testing::parsedHex;
using schemas::testing::ReadCase;
using schemas::testing::WireCase;
using schemas::testing::writtenHex;

GoogleCredentialsIdToken idTokenNamed(std::string name) {
  return GoogleCredentialsIdToken::getBuilder().setName(std::move(name)).build();
}

TEST(CredentialMessagesTest, WritesSetFieldsInNumberOrder) {
  // Bool and string fields are written whenever they are set, even as false or empty. AUID
  // credentials put auid in field 1 and delete in field 2, and login tickets put the ticket in
  // field 1 and its type in field 2.
  const WireCase cases[] = {
      {"delete false alone",
       [] { return encoded(AuidCredentials::getBuilder().setDelete(false).build()); }, "10 00"},
      {"auid and delete",
       [] { return encoded(AuidCredentials::getBuilder().setDelete(true).setAuid("a").build()); },
       "0A 01 61 10 01"},
      {"ticket type alone",
       [] { return encoded(LoginTicketCredentials::getBuilder().setTicketType("t").build()); },
       "12 01 74"},
      {"empty ticket still written",
       [] { return encoded(LoginTicketCredentials::getBuilder().setTicket("").build()); }, "0A 00"},
      {"ticket and type",
       [] {
         // These are written in field order, ticket before type, whatever the order of the setter
         // calls.
         return encoded(
             LoginTicketCredentials::getBuilder().setTicketType("x").setTicket("t").build());
       },
       "0A 01 74 12 01 78"},
      {"installation ticket",
       [] { return encoded(InstallTicketCredentials::getBuilder().setTicket("t").build()); },
       "0A 01 74"},
      {"brand credentials",
       [] { return encoded(BrandCredentials::getBuilder().setCredentials("c").build()); },
       "0A 01 63"},
      {"one-time token",
       [] {
         // Each single-field message here uses tag 0A, which is field 1 as a length-delimited
         // string.
         return encoded(GoogleCredentialsOneTimeToken::getBuilder().setOneTimeToken("o").build());
       },
       "0A 01 6F"},
      {"Facebook token and expiry",
       [] {
         // 1500 is the varint DC 0B: 0x5C + 11*128 = 92 + 1408 = 1500. Unlike Account's version,
         // the expiry is not zigzag-encoded, so -1 takes the full ten varint bytes.
         return encoded(FacebookCredentials::getBuilder()
                            .setToken("abc")
                            .setTokenExpirationTime(1500)
                            .build());
       },
       "0A 03 61 62 63 10 DC 0B"},
      {"negative expiry as a plain ten-byte varint",
       [] { return encoded(FacebookCredentials::getBuilder().setTokenExpirationTime(-1).build()); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"every field of an identity token",
       [] {
         // Identity token fields by number: idToken 1, locale 2, name 3, surname 4, imageUrl 5.
         return encoded(GoogleCredentialsIdToken::getBuilder()
                            .setImageUrl("u")
                            .setSurname("s")
                            .setName("n")
                            .setLocale("l")
                            .setIdToken("i")
                            .build());
       },
       "0A 01 69 12 01 6C 1A 01 6E 22 01 73 2A 01 75"},
      {"identity token inside Google credentials",
       [] {
         // The one-time form is field 1 and the identity-token form is field 2, so the nested
         // record is written as 12, length 5, then its own bytes.
         return encoded(GoogleCredentials::getBuilder()
                            .setIdTokenCredentials(
                                GoogleCredentialsIdToken::getBuilder().setIdToken("abc").build())
                            .build());
       },
       "12 05 0A 03 61 62 63"},
      {"empty one-time token",
       [] {
         // An empty nested message that was set still appears, written as its tag and a zero
         // length.
         return encoded(GoogleCredentials::getBuilder()
                            .setOneTimeTokenCredentials(GoogleCredentialsOneTimeToken())
                            .build());
       },
       "0A 00"},
      {"both forms, field 1 first",
       [] {
         // Both forms may be set at once and are written side by side.
         return encoded(GoogleCredentials::getBuilder()
                            .setIdTokenCredentials(GoogleCredentialsIdToken())
                            .setOneTimeTokenCredentials(GoogleCredentialsOneTimeToken())
                            .build());
       },
       "0A 00 12 00"},
  };
  expectWritten(cases);
}

TEST(CredentialMessagesTest, ReadsKnownTagsAndKeepsTheRestAsUnknownFields) {
  const ReadCase cases[] = {
      {"delete false alone", "10 00",
       [](const std::string& in) {
         // delete_() is the accessor for the schema field delete, and a parsed false still sets
         // the has-flag.
         const auto m = AuidCredentials::parseFrom(in);
         EXPECT_TRUE(m.hasDelete());
         EXPECT_FALSE(m.delete_());
         EXPECT_FALSE(m.hasAuid());
         return writtenHex(m);
       },
       "10 00"},
      {"auid sent as a varint", "08 01",
       [](const std::string& in) {
         // A varint on field 1 does not fit auid's string form, so auid stays unset and the bytes
         // are kept as unknown.
         EXPECT_FALSE(AuidCredentials::parseFrom(in).hasAuid());
         return writtenHex(AuidCredentials::parseFrom(in));
       },
       "08 01"},
      {"field 3 of AUID credentials", "1A 00",
       [](const std::string& in) { return writtenHex(AuidCredentials::parseFrom(in)); }, "1A 00"},
      {"ticket type alone", "12 01 74",
       [](const std::string& in) {
         // With no ticket on the wire, hasTicket is false and ticket() gives the empty default.
         const auto m = LoginTicketCredentials::parseFrom(in);
         EXPECT_FALSE(m.hasTicket());
         EXPECT_EQ(m.ticket(), "");
         return writtenHex(m);
       },
       "12 01 74"},
      {"empty ticket", "0A 00",
       [](const std::string& in) {
         EXPECT_TRUE(LoginTicketCredentials::parseFrom(in).hasTicket());
         return writtenHex(LoginTicketCredentials::parseFrom(in));
       },
       "0A 00"},
      {"field 3 of login-ticket credentials moves to the end", "1A 00 0A 01 74",
       [](const std::string& in) { return writtenHex(LoginTicketCredentials::parseFrom(in)); },
       "0A 01 74 1A 00"},
      {"installation ticket sent twice", "0A 01 61 0A 01 62",
       [](const std::string& in) {
         // The later of two values for field 1 wins, and only it is written back.
         EXPECT_EQ(InstallTicketCredentials::parseFrom(in).ticket(), "b");
         return writtenHex(InstallTicketCredentials::parseFrom(in));
       },
       "0A 01 62"},
      {"brand credentials sent twice", "0A 01 61 0A 01 62",
       [](const std::string& in) {
         EXPECT_EQ(BrandCredentials::parseFrom(in).credentials(), "b");
         return writtenHex(BrandCredentials::parseFrom(in));
       },
       "0A 01 62"},
      {"field 2 of installation-ticket credentials", "12 01 61",
       [](const std::string& in) { return writtenHex(InstallTicketCredentials::parseFrom(in)); },
       "12 01 61"},
      {"field 2 of brand credentials", "12 00",
       [](const std::string& in) { return writtenHex(BrandCredentials::parseFrom(in)); }, "12 00"},
      {"negative expiry", "10 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& in) {
         // Reading the ten-byte form back gives -1 again, and writing reproduces the same ten
         // bytes.
         EXPECT_EQ(FacebookCredentials::parseFrom(in).tokenExpirationTime(), -1);
         return writtenHex(FacebookCredentials::parseFrom(in));
       },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"expiry as a fixed64", "11 01 02 03 04 05 06 07 08",
       [](const std::string& in) {
         // 0x11 is field 2 with the fixed64 wire type, which the expiry does not take, so all nine
         // bytes stay as one unknown field.
         EXPECT_FALSE(FacebookCredentials::parseFrom(in).hasTokenExpirationTime());
         return writtenHex(FacebookCredentials::parseFrom(in));
       },
       "11 01 02 03 04 05 06 07 08"},
      {"empty one-time token", "0A 00",
       [](const std::string& in) {
         // An empty nested record still marks the one-time form as present, even though its token
         // is unset.
         const auto m = GoogleCredentials::parseFrom(in);
         EXPECT_TRUE(m.hasOneTimeTokenCredentials());
         EXPECT_FALSE(m.oneTimeTokenCredentials().hasOneTimeToken());
         EXPECT_FALSE(m.hasIdTokenCredentials());
         return writtenHex(m);
       },
       "0A 00"},
      {"both forms", "0A 00 12 00",
       [](const std::string& in) {
         const auto m = GoogleCredentials::parseFrom(in);
         EXPECT_TRUE(m.hasOneTimeTokenCredentials() && m.hasIdTokenCredentials());
         return writtenHex(m);
       },
       "0A 00 12 00"},
      {"identity token sent twice merges", "12 08 12 02 64 65 1A 02 6E 31 12 04 1A 02 6E 32",
       [](const std::string& in) {
         // The two identity-token records merge: locale de from the first survives, name n2 from
         // the second replaces n1, and the result is written as one record of length 8.
         const auto m = GoogleCredentials::parseFrom(in);
         EXPECT_EQ(m.idTokenCredentials().name(), "n2");
         EXPECT_EQ(m.idTokenCredentials().locale(), "de");
         return writtenHex(m);
       },
       "12 08 12 02 64 65 1A 02 6E 32"},
  };
  expectReads(cases);
}

TEST(CredentialMessagesTest, AMalformedNestedTokenFailsEverythingThatCarriesIt) {
  // Each input runs out of bytes inside a nested record: a field-2 record of length 5 with three
  // bytes after it, a field-1 record of length 2 with one byte, and a string three levels down
  // that claims 5 bytes.
  EXPECT_THROW(parsedHex<GoogleCredentials>("12 05 0A 09 61"), msgkit::Error);
  EXPECT_THROW(parsedHex<GoogleCredentials>("0A 02 0A"), msgkit::Error);
  EXPECT_THROW(parsedHex<LoginToAccountRequest>("1A 04 12 02 0A 05"), msgkit::Error);
}

TEST(CredentialMessagesTest, MergeCopiesWhatIsSetInTheOther) {
  auto auid = AuidCredentials::getBuilder().setDelete(true);
  // Merging an empty message keeps delete true, while merging one with delete explicitly false
  // replaces it, because presence, not value, decides.
  auid.mergeFrom(AuidCredentials());
  EXPECT_TRUE(auid.delete_());
  auid.mergeFrom(AuidCredentials::getBuilder().setDelete(false).build());
  EXPECT_FALSE(auid.delete_());

  auto google = GoogleCredentials::getBuilder().setIdTokenCredentials(
      GoogleCredentialsIdToken::getBuilder().setName("n1").setLocale("de").build());
  // The merge into the held identity token keeps locale de and replaces the name n1 with n2.
  google.mergeIdTokenCredentials(idTokenNamed("n2"));
  EXPECT_EQ(google.idTokenCredentials(),
            GoogleCredentialsIdToken::getBuilder().setLocale("de").setName("n2").build());
}

TEST(CredentialMessagesTest, TheTwoGoogleFormsAreSetIndependently) {
  auto builder = GoogleCredentials::getBuilder().setIdTokenCredentials(idTokenNamed("n"));
  // Setting the one-time form leaves the identity-token form and its value in place, so the two
  // are separate fields.
  builder.setOneTimeTokenCredentials(GoogleCredentialsOneTimeToken());
  EXPECT_TRUE(builder.hasIdTokenCredentials());
  EXPECT_EQ(builder.idTokenCredentials(), idTokenNamed("n"));
  // Clearing one form likewise leaves the other untouched.
  builder.clearOneTimeTokenCredentials().setIdTokenCredentials(idTokenNamed("m"));
  EXPECT_FALSE(builder.hasOneTimeTokenCredentials());
}

TEST(CredentialMessagesTest, IdentityTokenBuilderStartsFromTheHeldTokenAndEditsIt) {
  auto builder = GoogleCredentials::getBuilder().setIdTokenCredentials(
      GoogleCredentialsIdToken::getBuilder().setLocale("de").build());
  // The nested builder starts from the held token's values, and its edits show up in the outer
  // builder's next build.
  GoogleCredentialsIdToken::Builder& nested = builder.getIdTokenCredentialsBuilder();
  EXPECT_EQ(nested.locale(), "de");
  nested.setName("n");
  EXPECT_EQ(builder.build().idTokenCredentials(),
            GoogleCredentialsIdToken::getBuilder().setLocale("de").setName("n").build());
}

TEST(CredentialMessagesTest, DescriptionsUseTheSchemasFieldNames) {
  EXPECT_EQ(GoogleCredentials::getBuilder()
                .setIdTokenCredentials(idTokenNamed("abc"))
                .build()
                .getDescription(""),
            " idTokenCredentials {\n   name: abc \n }\n");
  // The description uses the schema name delete rather than the accessor name delete_, and signed
  // values print with their minus sign, as the next check shows.
  EXPECT_EQ(AuidCredentials::getBuilder().setAuid("a").setDelete(true).build().getDescription(""),
            " auid: a \n delete: true \n");
  EXPECT_EQ(FacebookCredentials::getBuilder().setTokenExpirationTime(-5).build().getDescription(""),
            " tokenExpirationTime: -5 \n");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
