/*
 * Checks that getDescription hides secret fields of the account messages while still showing the
 * fields beside them. Secrets include passwords, access and refresh tokens, brand credentials and
 * tickets. The table builds one message for each secret-bearing type and compares its whole
 * description. A second test builds real requests through LedgraSerializer, parses them back, and
 * searches their descriptions for the secret text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "id_korvel_server2.pb.h"
#include "ledgra/LedgraSerializer.h"

namespace Com::Korvel::Id::Proto {
namespace {

// Descriptions may end up in a log: passwords, tokens and tickets never show in them,
// while the fields beside them still do.
TEST(SecretFieldsTest, DescriptionsRedactPasswordsTokensAndTickets) {
  struct Case {
    const char* name;
    std::function<std::string()> describe;
    const char* description;
  };
  // Each row sets a secret next to, where there is one, a non-secret field. The expected text
  // shows the secret replaced by "<redacted>" and the neighbour printed in full.
  const Case cases[] = {
      {"sign-in password",
       [] {
         return LoginEmailCredentials::getBuilder()
             .setUsername("u")
             .setPassword("hunter2")
             .build()
             .getDescription("");
       },
       " username: u \n password: <redacted> \n"},
      {"sign-up password",
       [] {
         return CreateEmailCredentials::getBuilder().setPassword("hunter2").build().getDescription(
             "");
       },
       " password: <redacted> \n"},
      {"linked Facebook token",
       [] {
         // tokenExpiration sits beside the token but is not secret, so it is printed as 5.
         return FacebookAccount::getBuilder()
             .setToken("s3cr3t")
             .setTokenExpiration(5)
             .build()
             .getDescription("");
       },
       " token: <redacted> \n tokenExpiration: 5 \n"},
      {"linked Google refresh token",
       [] {
         return GoogleAccount::getBuilder().setRefreshToken("s3cr3t").build().getDescription("");
       },
       " refreshToken: <redacted> \n"},
      {"Facebook sign-in token",
       [] {
         return FacebookCredentials::getBuilder().setToken("s3cr3t").build().getDescription("");
       },
       " token: <redacted> \n"},
      {"Google identity token",
       [] {
         return GoogleCredentialsIdToken::getBuilder()
             .setIdToken("s3cr3t")
             .setName("n")
             .build()
             .getDescription("");
       },
       " idToken: <redacted> \n name: n \n"},
      {"Google one-time token",
       [] {
         return GoogleCredentialsOneTimeToken::getBuilder()
             .setOneTimeToken("s3cr3t")
             .build()
             .getDescription("");
       },
       " oneTimeToken: <redacted> \n"},
      {"brand credentials",
       [] {
         return BrandCredentials::getBuilder().setCredentials("s3cr3t").build().getDescription("");
       },
       " credentials: <redacted> \n"},
      {"issued ticket",
       [] {
         // Only the ticket value is hidden. The ticket's type stays readable.
         return Ticket::getBuilder().setType("t").setTicket("s3cr3t").build().getDescription("");
       },
       " type: t \n ticket: <redacted> \n"},
      {"login ticket",
       [] {
         return LoginTicketCredentials::getBuilder()
             .setTicket("s3cr3t")
             .setTicketType("t")
             .build()
             .getDescription("");
       },
       " ticket: <redacted> \n ticketType: t \n"},
      {"installation ticket",
       [] {
         return InstallTicketCredentials::getBuilder().setTicket("s3cr3t").build().getDescription(
             "");
       },
       " ticket: <redacted> \n"},
      {"looked-up ticket",
       [] {
         return GetAccountByTicketRequest::getBuilder().setTicket("s3cr3t").build().getDescription(
             "");
       },
       " ticket: <redacted> \n"},
      {"revoked ticket",
       [] {
         return RevokeTicketRequest::getBuilder().setTicket("s3cr3t").build().getDescription("");
       },
       " ticket: <redacted> \n"},
      {"nested in a sign-in answer",
       [] {
         // Redaction also applies inside a repeated submessage, here the first ticket of a sign-in
         // answer.
         return LoginToAccountResponse::getBuilder()
             .setTickets({Ticket::getBuilder().setTicket("s3cr3t").build()})
             .build()
             .getDescription("");
       },
       " tickets[0] {\n   ticket: <redacted> \n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.describe(), c.description) << c.name;
}

TEST(SecretFieldsTest, RequestsTheSerializerMakesDescribeWithoutTheirSecrets) {
  const ledgra::LedgraSerializer serializer;
  const auto signIn = serializer.makeSignInRequest("user@example.com", "hunter2", "i", "a", {"s"},
                                                   platform::accountcore::AccountBrand::Korvel);
  // The request is parsed back from the serializer's own bytes, so this checks what would be
  // logged for a request actually sent.
  const std::string described = LoginToAccountRequest::parseFrom(signIn.value()).getDescription("");
  // The e-mail address is not redacted and must still be found, so the test also proves the
  // description is not simply empty.
  EXPECT_NE(described.find("user@example.com"), std::string::npos);
  EXPECT_EQ(described.find("hunter2"), std::string::npos);

  const auto revoke = serializer.makeRevokeTicketRequest("s3cr3t-ticket");
  // The revoke request's ticket must be hidden as well; searching for "s3cr3t" catches any leak of
  // the ticket's value.
  EXPECT_EQ(RevokeTicketRequest::parseFrom(revoke.value()).getDescription("").find("s3cr3t"),
            std::string::npos);
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
