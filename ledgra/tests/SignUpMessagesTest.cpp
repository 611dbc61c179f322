/*
 * Checks the generated sign-up messages against protobuf wire bytes. It covers encodings of built
 * messages and reads that keep unknown tags and re-encode them after the declared fields. Further
 * tests cover merging credentials, editing them through nested builders, and the description text.
 */
#include <gtest/gtest.h>

#include "id_korvel_server2.pb.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::encoded;
using schemas::testing::expectReads;
using schemas::testing::expectWritten;
using schemas::testing::ReadCase;
using schemas::testing::WireCase;
using schemas::testing::writtenHex;

CreateEmailCredentials emailCredentials(std::string email) {
  return CreateEmailCredentials::getBuilder().setEmail(std::move(email)).build();
}

// The brand has presence: an explicit KORVEL is written as 28 01, even though the getter of an
// unset brand also returns KORVEL.
TEST(SignUpMessagesTest, WritesSetFieldsInNumberOrder) {
  const WireCase cases[] = {
      {"e-mail credentials",
       [] {
         // E-mail is field 1, password 2 and locale 3, so the setter order has no effect on the
         // bytes.
         return encoded(CreateEmailCredentials::getBuilder()
                            .setLocale("c")
                            .setPassword("b")
                            .setEmail("a")
                            .build());
       },
       "0A 01 61 12 01 62 1A 01 63"},
      {"fields 1, 4, 5 and 6 whatever the order of the calls",
       [] {
         // The fields appear in number order: credentials (1), captcha (4, empty), brand (5, VYR
         // as 3) and username (6). Numbers 2 and 3 are not declared by this message.
         return encoded(CreateAccountRequest::getBuilder()
                            .setUsername("x")
                            .setBrand(VYR)
                            .setCaptchaAnswer(CaptchaAnswer())
                            .setEmailCredentials(emailCredentials("a"))
                            .build());
       },
       "0A 03 0A 01 61 22 00 28 03 32 01 78"},
      {"brand korvel is written although it is also the unset value",
       [] { return encoded(CreateAccountRequest::getBuilder().setBrand(KORVEL).build()); },
       "28 01"},
      {"response with an empty account",
       [] { return encoded(CreateAccountResponse::getBuilder().setAccount(Account()).build()); },
       "0A 00"},
  };
  expectWritten(cases);
}

TEST(SignUpMessagesTest, ReadsKnownTagsAndKeepsTheRestAsUnknownFields) {
  const ReadCase cases[] = {
      {"brand 7 is no case", "28 07",
       [](const std::string& in) {
         // Seven names no brand case, so it is kept as unknown field 5 and the getter gives the
         // default KORVEL.
         const auto m = CreateAccountRequest::parseFrom(in);
         EXPECT_FALSE(m.hasBrand());
         EXPECT_EQ(m.brand(), KORVEL);
         return writtenHex(m);
       },
       "28 07"},
      {"declared fields first, unknown ones last", "28 07 32 01 78",
       [](const std::string& in) { return writtenHex(CreateAccountRequest::parseFrom(in)); },
       "32 01 78 28 07"},
      {"an unknown brand leaves the brand before it", "28 02 28 07",
       [](const std::string& in) {
         // The known 2 sets TAVLO. The unknown 7 that follows is kept aside rather than clearing
         // it. The known field is written before the unknown one, which here matches the input
         // order.
         const auto m = CreateAccountRequest::parseFrom(in);
         EXPECT_TRUE(m.hasBrand());
         EXPECT_EQ(m.brand(), TAVLO);
         return writtenHex(m);
       },
       "28 02 28 07"},
      {"negative brand", "28 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& in) { return writtenHex(CreateAccountRequest::parseFrom(in)); },
       "28 FF FF FF FF FF FF FF FF FF 01"},
      {"the undeclared numbers 2 and 3", "12 00 1A 00",
       [](const std::string& in) {
         const auto m = CreateAccountRequest::parseFrom(in);
         // Numbers 2 and 3 are not declared, so no presence flag turns on. The unknown fields
         // still make the message differ from a default one.
         EXPECT_FALSE(m.hasEmailCredentials() || m.hasCaptchaAnswer() || m.hasBrand() ||
                      m.hasUsername());
         EXPECT_NE(m, CreateAccountRequest());
         return writtenHex(m);
       },
       "12 00 1A 00"},
      {"credentials sent twice merge", "0A 03 0A 01 61 0A 03 12 01 62",
       [](const std::string& in) {
         // The two credential occurrences merge, email from the first and password from the
         // second, and are written back as one entry of length 6.
         const auto m = CreateAccountRequest::parseFrom(in);
         EXPECT_EQ(m.emailCredentials().email(), "a");
         EXPECT_EQ(m.emailCredentials().password(), "b");
         return writtenHex(m);
       },
       "0A 06 0A 01 61 12 01 62"},
      {"an empty account", "0A 00",
       [](const std::string& in) {
         const auto m = CreateAccountResponse::parseFrom(in);
         // An empty embedded account still sets presence, and it equals a default Account.
         EXPECT_TRUE(m.hasAccount());
         EXPECT_EQ(m.account(), Account());
         return writtenHex(m);
       },
       "0A 00"},
      {"no account", "",
       [](const std::string& in) {
         EXPECT_FALSE(CreateAccountResponse::parseFrom(in).hasAccount());
         return writtenHex(CreateAccountResponse::parseFrom(in));
       },
       ""},
      {"the lookup answer's account field", "12 00",
       [](const std::string& in) {
         // This response does not read field 2 as its account, so the field stays unknown and
         // hasAccount is false.
         EXPECT_FALSE(CreateAccountResponse::parseFrom(in).hasAccount());
         return writtenHex(CreateAccountResponse::parseFrom(in));
       },
       "12 00"},
  };
  expectReads(cases);
}

// mergeEmailCredentials adds locale "l" to the existing email "a". getEmailCredentialsBuilder then
// edits those same credentials, and getCaptchaAnswerBuilder creates the unset answer. The
// credentials' length 9 covers three three-byte fields.
TEST(SignUpMessagesTest, CredentialsMergeAndTheirNestedBuilderEditsThem) {
  auto builder = CreateAccountRequest::getBuilder().setEmailCredentials(emailCredentials("a"));
  builder.mergeEmailCredentials(CreateEmailCredentials::getBuilder().setLocale("l").build());
  builder.getEmailCredentialsBuilder().setPassword("p");
  builder.getCaptchaAnswerBuilder().setId("i");
  EXPECT_EQ(writtenHex(builder.build()), "0A 09 0A 01 61 12 01 70 1A 01 6C 22 03 0A 01 69");
}

// Descriptions list fields in number order: credentials (1), brand (5), username (6). An empty
// account prints only its braces.
TEST(SignUpMessagesTest, DescriptionsFollowTheLineForms) {
  EXPECT_EQ(CreateAccountRequest::getBuilder()
                .setUsername("x")
                .setBrand(TAVLO)
                .setEmailCredentials(emailCredentials("e"))
                .build()
                .getDescription(""),
            " emailCredentials {\n   email: e \n }\n brand: .tavlo\n username: x \n");
  EXPECT_EQ(CreateAccountResponse::getBuilder().setAccount(Account()).build().getDescription(""),
            " account {\n }\n");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
