/*
 * Pins the wire form of the lookup messages (GetUserRequest/Response and
 * GetAccountByTicketRequest/Response) through the shared builder helpers. The write table checks
 * that set fields come out in ascending field-number order whatever the order of the setter calls.
 * The read table checks that fields are parsed and written back again. Bytes with an unknown
 * number, a mismatched wire type or an unlisted enum value are kept as unknown fields and written
 * back. Further tests show that a lookup request and login-ticket credentials have the same bytes,
 * and fix the text form of getDescription.
 */
#include <gtest/gtest.h>

#include "id_korvel_server2.pb.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::encoded;
using schemas::testing::expectReads;
using schemas::testing::expectWritten;
using schemas::testing::fromHex;
using schemas::testing::ReadCase;
using schemas::testing::WireCase;
using schemas::testing::writtenHex;

// "12 00" is 2<<3|2: field 2, length-delimited, empty. "30 03" is 6<<3|0: field 6 as a varint
// holding 3.
TEST(LookupMessagesTest, WritesSetFieldsInNumberOrder) {
  const WireCase cases[] = {
      {"a default account under field 2",
       [] {
         return encoded(GetAccountByTicketResponse::getBuilder().setAccount(Account()).build());
       },
       "12 00"},
      {"ticket type alone",
       [] { return encoded(GetAccountByTicketRequest::getBuilder().setTicketType("t").build()); },
       "12 01 74"},
      {"brand vyr", [] { return encoded(GetUserRequest::getBuilder().setBrand(VYR).build()); },
       "30 03"},
      {"brand korvel",
       [] { return encoded(GetUserRequest::getBuilder().setBrand(KORVEL).build()); }, "30 01"},
      {"empty captcha answer",
       [] {
         return encoded(GetUserRequest::getBuilder().setCaptchaAnswer(CaptchaAnswer()).build());
       },
       "2A 00"},
      {"fields 1, 4 and 6 whatever the order of the calls",
       [] {
         // Fields 6, 4 and 1 are set in that order but written as 1, 4, 6, so the write order
         // follows field numbers, not calls.
         return encoded(GetUserRequest::getBuilder()
                            .setBrand(KORVEL)
                            .setLoginTicketCredentials(LoginTicketCredentials())
                            .setEmailCredentials(LoginEmailCredentials())
                            .build());
       },
       "0A 00 22 00 30 01"},
      {"social credentials together",
       [] {
         // Google credentials land at field 2 and Facebook at field 3, so both can be set on the
         // same request.
         return encoded(GetUserRequest::getBuilder()
                            .setGoogleCredentials(GoogleCredentials())
                            .setFacebookCredentials(FacebookCredentials())
                            .build());
       },
       "12 00 1A 00"},
      {"account exists false",
       [] { return encoded(GetUserResponse::getBuilder().setAccountExists(false).build()); },
       "10 00"},
      {"an empty account",
       [] { return encoded(GetUserResponse::getBuilder().setAccount(Account()).build()); },
       "0A 00"},
  };
  expectWritten(cases);
}

TEST(LookupMessagesTest, ReadsKnownTagsAndKeepsTheRestAsUnknownFields) {
  const ReadCase cases[] = {
      {"a default account", "12 00",
       [](const std::string& in) {
         // The account is field 2 in this message, and setting it to a default account still marks
         // it present.
         const auto m = GetAccountByTicketResponse::parseFrom(in);
         EXPECT_TRUE(m.hasAccount());
         EXPECT_EQ(m.account(), Account());
         return writtenHex(m);
       },
       "12 00"},
      {"field 1 as a varint", "08 01",
       [](const std::string& in) {
         // Field 1 is not known here, so the varint is kept as an unknown field. That makes the
         // message differ from a default one, and it is written back unchanged.
         const auto m = GetAccountByTicketResponse::parseFrom(in);
         EXPECT_FALSE(m.hasAccount());
         EXPECT_NE(m, GetAccountByTicketResponse());
         return writtenHex(m);
       },
       "08 01"},
      {"field 1 as a text", "0A 00",
       [](const std::string& in) {
         // A length-delimited field 1 is likewise unknown and is written back as it came.
         EXPECT_FALSE(GetAccountByTicketResponse::parseFrom(in).hasAccount());
         return writtenHex(GetAccountByTicketResponse::parseFrom(in));
       },
       "0A 00"},
      {"field 2 as a varint", "10 01",
       [](const std::string& in) {
         // Field 2 carries the wrong wire type here (varint instead of length-delimited), so it is
         // not taken as the account and survives as an unknown field.
         EXPECT_FALSE(GetAccountByTicketResponse::parseFrom(in).hasAccount());
         return writtenHex(GetAccountByTicketResponse::parseFrom(in));
       },
       "10 01"},
      {"the account sent twice merges", "12 03 0A 01 75 12 02 10 01",
       [](const std::string& in) {
         // The second account adds enabled = true to the first's uuid "u". Written back, this is
         // one field of length 5, the sum of 3 and 2.
         const auto m = GetAccountByTicketResponse::parseFrom(in);
         EXPECT_EQ(m.account().uuid(), "u");
         EXPECT_TRUE(m.account().enabled());
         return writtenHex(m);
       },
       "12 05 0A 01 75 10 01"},
      {"ticket type alone", "12 01 74",
       [](const std::string& in) {
         const auto m = GetAccountByTicketRequest::parseFrom(in);
         EXPECT_FALSE(m.hasTicket());
         EXPECT_EQ(m.ticket(), "");
         return writtenHex(m);
       },
       "12 01 74"},
      {"brand 7 goes behind the known fields", "30 07 0A 00",
       [](const std::string& in) {
         // 7 is not a brand value, so brand stays unset and reads as the default KORVEL. The raw
         // value goes into unknown field 6, which is written after the known field 1.
         const auto m = GetUserRequest::parseFrom(in);
         EXPECT_FALSE(m.hasBrand());
         EXPECT_EQ(m.brand(), KORVEL);
         EXPECT_EQ(m.unknown_fields().field(0).number(), 6);
         return writtenHex(m);
       },
       "0A 00 30 07"},
      {"an empty captcha answer", "2A 00",
       [](const std::string& in) {
         const auto m = GetUserRequest::parseFrom(in);
         // An empty captcha answer is present even though none of its own fields are.
         EXPECT_TRUE(m.hasCaptchaAnswer());
         EXPECT_FALSE(m.captchaAnswer().hasId());
         return writtenHex(m);
       },
       "2A 00"},
      {"login ticket sent twice merges", "22 06 0A 01 61 12 01 74 22 03 0A 01 62",
       [](const std::string& in) {
         // Merging keeps the later ticket "b" over "a", and keeps ticketType "t", which only the
         // first copy set.
         const auto m = GetUserRequest::parseFrom(in);
         EXPECT_EQ(m.loginTicketCredentials().ticket(), "b");
         EXPECT_EQ(m.loginTicketCredentials().ticketType(), "t");
         return writtenHex(m);
       },
       "22 06 0A 01 62 12 01 74"},
      {"account exists false", "10 00",
       [](const std::string& in) {
         // A false value that was set explicitly still counts as present and is written as "10
         // 00".
         const auto m = GetUserResponse::parseFrom(in);
         EXPECT_TRUE(m.hasAccountExists());
         EXPECT_FALSE(m.accountExists());
         return writtenHex(m);
       },
       "10 00"},
  };
  expectReads(cases);
}

// Both messages keep the ticket at field 1 and the ticket type at field 2, so bytes written by one
// parse into the other, in both directions.
TEST(LookupMessagesTest, LookupRequestAndLoginTicketCredentialsShareTheirBytes) {
  const std::string lookup = schemas::testing::written(
      GetAccountByTicketRequest::getBuilder().setTicket("a").setTicketType("t").build());
  const LoginTicketCredentials credentials = LoginTicketCredentials::parseFrom(lookup);
  EXPECT_EQ(credentials.ticket(), "a");
  EXPECT_EQ(credentials.ticketType(), "t");
  EXPECT_EQ(schemas::testing::written(credentials), lookup);
  EXPECT_EQ(GetAccountByTicketRequest::parseFrom(fromHex("0A 01 62")).ticket(), "b");
}

// A scalar line reads " name: value \n". A submessage opens with " name {\n", indents its lines by
// two more spaces, and closes with " }\n". An enum shows as its dotted case name, with no space
// before the newline.
TEST(LookupMessagesTest, DescriptionsFollowTheLineForms) {
  EXPECT_EQ(GetUserResponse::getBuilder().setAccountExists(false).build().getDescription(""),
            " accountExists: false \n");
  EXPECT_EQ(GetUserResponse::getBuilder().setAccount(Account()).build().getDescription(""),
            " account {\n }\n");
  EXPECT_EQ(GetAccountByTicketResponse::getBuilder()
                .setAccount(Account::getBuilder().setUuid("u").build())
                .build()
                .getDescription(""),
            " account {\n   uuid: u \n }\n");
  EXPECT_EQ(GetUserRequest::getBuilder()
                .setBrand(VYR)
                .setLoginTicketCredentials(
                    LoginTicketCredentials::getBuilder().setTicketType("t").build())
                .build()
                .getDescription(""),
            " loginTicketCredentials {\n   ticketType: t \n }\n brand: .vyr\n");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
