/*
 * Checks the generated sign-in messages of the identity schema against hand-written protobuf wire
 * bytes, in both directions. Each WireCase builds a message and compares its encoding with a hex
 * string. Each ReadCase parses hex, checks the accessors and encodes the message again, so its
 * expected output shows both what was kept and in what order it is written. Further tests cover
 * builder merging, the initialised check and the indented description text. The helpers at the top
 * build one-field messages and list ticket types, which keeps most cases to a line or two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id_korvel_server2.pb.h"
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

Ticket ticketOfType(std::string type) {
  return Ticket::getBuilder().setType(std::move(type)).build();
}

CaptchaAnswer captchaWithId(std::string id) {
  return CaptchaAnswer::getBuilder().setId(std::move(id)).build();
}

LoginToAccountRequest requestWithTicketTypes(std::vector<std::string> types) {
  return LoginToAccountRequest::getBuilder().setTicketTypesToGenerate(std::move(types)).build();
}

// Collects each ticket's type in list order, so one vector comparison checks both the tickets and
// their sequence.
std::vector<std::string> ticketTypes(const LoginToAccountResponse& response) {
  std::vector<std::string> types;
  for (const Ticket& ticket : response.tickets()) types.push_back(ticket.type());
  return types;
}

// A tag byte is the field number times eight plus the wire type. So 0x32 is field 6,
// length-delimited, and 0x48 is field 9, a varint. That puts ticket types (6) before brand (9)
// whatever order the setters run in.
TEST(SignInMessagesTest, WritesSetFieldsInNumberOrder) {
  const WireCase cases[] = {
      {"ticket types and brand",
       [] {
         // Each list element gets its own tag and length, 32 01 61 and then 32 01 62. TAVLO
         // follows as varint 2.
         return encoded(LoginToAccountRequest::getBuilder()
                            .setBrand(TAVLO)
                            .setTicketTypesToGenerate({"a", "b"})
                            .build());
       },
       "32 01 61 32 01 62 48 02"},
      {"an empty list writes nothing", [] { return encoded(requestWithTicketTypes({})); }, ""},
      {"captcha answer", [] { return encoded(captchaWithId("7")); }, "0A 01 37"},
      {"captcha answer in a request",
       [] {
         // An embedded message is written as tag 0x2A (field 5), then its length 3, then the
         // answer's own bytes 0A 01 37.
         return encoded(
             LoginToAccountRequest::getBuilder().setCaptchaAnswer(captchaWithId("7")).build());
       },
       "2A 03 0A 01 37"},
      {"e-mail credentials",
       [] {
         return encoded(
             LoginEmailCredentials::getBuilder().setPassword("p").setUsername("u").build());
       },
       "0A 01 75 12 01 70"},
      {"every field of a request, whatever the order of the calls",
       [] {
         // Every empty sub-message that was set is written as its tag plus a zero length. Only the
         // ticket list and the brand carry content, and the output runs through fields 1 to 10 in
         // order.
         return encoded(LoginToAccountRequest::getBuilder()
                            .setBrandCredentials(BrandCredentials())
                            .setBrand(KORVEL)
                            .setInstallTicketCredentials(InstallTicketCredentials())
                            .setAuidCredentials(AuidCredentials())
                            .setTicketTypesToGenerate({"t"})
                            .setCaptchaAnswer(CaptchaAnswer())
                            .setLoginTicketCredentials(LoginTicketCredentials())
                            .setGoogleCredentials(GoogleCredentials())
                            .setFacebookCredentials(FacebookCredentials())
                            .setEmailCredentials(LoginEmailCredentials())
                            .build());
       },
       "0A 00 12 00 1A 00 22 00 2A 00 32 01 74 3A 00 42 00 48 01 52 00"},
      {"ticket", [] { return encoded(Ticket::getBuilder().setTicket("b").setType("a").build()); },
       "0A 01 61 12 01 62"},
      {"response with one ticket",
       [] {
         // Each ticket is an embedded message under field 2. Its length 6 covers both of its
         // three-byte inner fields.
         return encoded(LoginToAccountResponse::getBuilder()
                            .setTickets({Ticket::getBuilder().setType("a").setTicket("b").build()})
                            .build());
       },
       "12 06 0A 01 61 12 01 62"},
      {"an empty ticket is still an entry",
       [] { return encoded(LoginToAccountResponse::getBuilder().setTickets({Ticket()}).build()); },
       "12 00"},
      {"account before tickets",
       [] {
         // The account is field 1 and the tickets are field 2, so the account leads although it
         // was set second.
         return encoded(LoginToAccountResponse::getBuilder()
                            .setTickets({Ticket()})
                            .setAccount(Account())
                            .build());
       },
       "0A 00 12 00"},
      {"captcha challenge",
       [] {
         // The picture URL is field 1 and the identifier is field 2, so the URL is written first
         // even though the identifier was set first.
         return encoded(
             CaptchaRequiredResponse::getBuilder().setId("i").setPictureUrl("p").build());
       },
       "0A 01 70 12 01 69"},
  };
  expectWritten(cases);
}

// After a parse, re-encoding writes the declared fields in number order and then the unknown
// fields in the order they arrived, as each case's expected hex shows.
TEST(SignInMessagesTest, ReadsKnownTagsAndKeepsTheRestAsUnknownFields) {
  const ReadCase cases[] = {
      {"ticket types and brand", "32 01 61 32 01 62 48 02",
       [](const std::string& in) {
         const auto m = LoginToAccountRequest::parseFrom(in);
         EXPECT_EQ(m.ticketTypesToGenerate().size(), 2);
         EXPECT_EQ(m.ticketTypesToGenerate().Get(1), "b");
         EXPECT_TRUE(m.hasBrand());
         EXPECT_EQ(m.brand(), TAVLO);
         return writtenHex(m);
       },
       "32 01 61 32 01 62 48 02"},
      {"brand 5 is no case", "48 05 32 01 61",
       [](const std::string& in) {
         // Five names no brand case, so the value is kept under number 9 among the unknown fields.
         // hasBrand stays false and brand() falls back to KORVEL.
         const auto m = LoginToAccountRequest::parseFrom(in);
         EXPECT_FALSE(m.hasBrand());
         EXPECT_EQ(m.brand(), KORVEL);
         EXPECT_EQ(m.unknown_fields().field(0).number(), 9);
         EXPECT_EQ(m.unknown_fields().field(0).varint(), 5u);
         return writtenHex(m);
       },
       "32 01 61 48 05"},
      {"brand -1 keeps its ten bytes", "48 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& in) {
         // A negative enum number is sign-extended to a ten-byte varint. The unknown field holds
         // it as an unsigned 64-bit value, so the cast gives back -1 and the bytes re-encode
         // unchanged.
         const auto m = LoginToAccountRequest::parseFrom(in);
         EXPECT_EQ(static_cast<std::int64_t>(m.unknown_fields().field(0).varint()), -1);
         return writtenHex(m);
       },
       "48 FF FF FF FF FF FF FF FF FF 01"},
      {"captcha answer sent twice merges", "2A 03 0A 01 37 2A 03 12 01 78",
       [](const std::string& in) {
         // Two occurrences of a singular message field merge: the first supplies id "7" and the
         // second supplies answer "x". The rewrite joins them into one entry of length 6.
         const auto m = LoginToAccountRequest::parseFrom(in);
         EXPECT_EQ(m.captchaAnswer().id(), "7");
         EXPECT_EQ(m.captchaAnswer().answer(), "x");
         return writtenHex(m);
       },
       "2A 06 0A 01 37 12 01 78"},
      {"a varint under field 6 and a text under field 9", "30 01 4A 00 52 00",
       [](const std::string& in) {
         // 0x30 is field 6 as a varint and 0x4A is field 9 as length-delimited. Both clash with
         // the declared wire types and become unknown. 0x52 is brand credentials (field 10), which
         // is kept, and so it is written first.
         const auto m = LoginToAccountRequest::parseFrom(in);
         EXPECT_TRUE(m.ticketTypesToGenerate().empty());
         EXPECT_FALSE(m.hasBrand());
         EXPECT_TRUE(m.hasBrandCredentials());
         return writtenHex(m);
       },
       "52 00 30 01 4A 00"},
      {"empty response", "",
       [](const std::string& in) {
         const auto m = LoginToAccountResponse::parseFrom(in);
         EXPECT_FALSE(m.hasAccount());
         EXPECT_TRUE(m.tickets().empty());
         return writtenHex(m);
       },
       ""},
      {"an empty ticket entry", "12 00",
       [](const std::string& in) {
         const auto m = LoginToAccountResponse::parseFrom(in);
         EXPECT_EQ(m.tickets().size(), 1);
         // An empty embedded entry still counts as one ticket, with neither of its fields present.
         EXPECT_FALSE(m.tickets(0).hasType() || m.tickets(0).hasTicket());
         return writtenHex(m);
       },
       "12 00"},
      {"the account sent twice merges", "0A 06 0A 01 61 22 01 6E 0A 03 0A 01 62",
       [](const std::string& in) {
         // In the merged account the later uuid "b" replaces "a", while the name "n" from the
         // first occurrence remains.
         const auto m = LoginToAccountResponse::parseFrom(in);
         EXPECT_EQ(m.account().uuid(), "b");
         EXPECT_EQ(m.account().name(), "n");
         return writtenHex(m);
       },
       "0A 06 0A 01 62 22 01 6E"},
      {"tickets keep their order", "12 03 0A 01 61 12 03 0A 01 62",
       [](const std::string& in) {
         // The read must keep the order a, then b. The expected hex shows the rewrite keeps it
         // too.
         EXPECT_EQ(ticketTypes(LoginToAccountResponse::parseFrom(in)),
                   (std::vector<std::string>{"a", "b"}));
         return writtenHex(LoginToAccountResponse::parseFrom(in));
       },
       "12 03 0A 01 61 12 03 0A 01 62"},
      {"challenge with an identifier only", "12 01 69",
       [](const std::string& in) {
         // Only field 2 is read, so the picture URL is absent and its getter gives the empty
         // default.
         const auto m = CaptchaRequiredResponse::parseFrom(in);
         EXPECT_FALSE(m.hasPictureUrl());
         EXPECT_EQ(m.pictureUrl(), "");
         EXPECT_EQ(m.id(), "i");
         return writtenHex(m);
       },
       "12 01 69"},
  };
  expectReads(cases);
}

// mergeFrom appends repeated lists, changes nothing when given an empty message, and merges a set
// sub-message field by field. The builder's own tickets stay ahead of the merged ones.
TEST(SignInMessagesTest, MergeAppendsListsAndMergesCredentials) {
  auto request = LoginToAccountRequest::builderWithPrototype(requestWithTicketTypes({"a"}));
  request.mergeFrom(requestWithTicketTypes({"b"}));
  // Merging a default request leaves the list at {"a", "b"}.
  request.mergeFrom(LoginToAccountRequest());
  EXPECT_EQ(request.build(), requestWithTicketTypes({"a", "b"}));

  request.setEmailCredentials(LoginEmailCredentials::getBuilder().setUsername("u").build());
  // The username from setEmailCredentials and the password from the merged request end up in one
  // credentials message.
  request.mergeFrom(
      LoginToAccountRequest::getBuilder()
          .setEmailCredentials(LoginEmailCredentials::getBuilder().setPassword("p").build())
          .build());
  EXPECT_EQ(request.emailCredentials(),
            LoginEmailCredentials::getBuilder().setUsername("u").setPassword("p").build());

  auto response = LoginToAccountResponse::getBuilder().setTickets({ticketOfType("own")});
  response.mergeFrom(LoginToAccountResponse::getBuilder()
                         .setTickets({ticketOfType("a"), ticketOfType("b")})
                         .build());
  // "own" was set on the builder before the merge, so it stays first.
  EXPECT_EQ(ticketTypes(response.build()), (std::vector<std::string>{"own", "a", "b"}));
}

// Empty credentials still set the field: it is written as tag 0x0A with length zero, and the
// request counts as initialised.
TEST(SignInMessagesTest, ARequestWithEmptyCredentialsIsComplete) {
  const LoginToAccountRequest request =
      LoginToAccountRequest::getBuilder().setEmailCredentials(LoginEmailCredentials()).build();
  EXPECT_TRUE(request.isInitialized());
  EXPECT_EQ(writtenHex(request), "0A 00");
}

// Each field gets one line at one space of indent. Nested messages go in braces, two spaces
// deeper. List elements carry their index, enum values appear as a full stop plus the case name,
// and text values are followed by a space.
TEST(SignInMessagesTest, DescriptionsFollowTheLineForms) {
  EXPECT_EQ(LoginToAccountRequest::getBuilder()
                .setTicketTypesToGenerate({"x"})
                .setBrand(VYR)
                .build()
                .getDescription(""),
            " ticketTypesToGenerate[0]: x\n brand: .vyr\n");
  EXPECT_EQ(LoginToAccountRequest::getBuilder()
                .setCaptchaAnswer(captchaWithId("7"))
                .build()
                .getDescription(""),
            " captchaAnswer {\n   id: 7 \n }\n");
  EXPECT_EQ(LoginToAccountResponse::getBuilder()
                .setAccount(Account::getBuilder().setUuid("u").build())
                .setTickets({ticketOfType("a")})
                .build()
                .getDescription(""),
            " account {\n   uuid: u \n }\n tickets[0] {\n   type: a \n}\n");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
