/*
 * Checks schema-wide behaviour of the generated account messages. The shared root must be made
 * once across threads. Each enumeration must accept exactly its listed raw values. Every message
 * type, freshly built, must write no bytes, have an empty description and a fixed hash, parse back
 * from empty input, and carry its class name. The enumeration checks go through one template
 * helper that turns a raw number into a case description or "none".
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "id_korvel_server2.pb.h"
#include "msgkit/EnumText.h"
#include "schemas/testing/BuilderMessages.h"

namespace Com::Korvel::Id::Proto {
namespace {

using schemas::testing::emptyUnknownHash;
using schemas::testing::writtenHex;

// Two threads race on the first call. Both must see the same non-null extension registry, and so
// must a third call afterwards.
TEST(SchemaRootTest, SharedInstanceIsMadeOnceAcrossThreads) {
  const msgkit::ExtensionRegistry* seen[2] = {};
  std::thread first(
      [&] { seen[0] = IdKorvelServer2Root::sharedInstance().extensionRegistry.get(); });
  std::thread second(
      [&] { seen[1] = IdKorvelServer2Root::sharedInstance().extensionRegistry.get(); });
  first.join();
  second.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(IdKorvelServer2Root::sharedInstance().extensionRegistry.get(), seen[0]);
}

// What construction from a raw value answers, as the case's description or "none".
template <class E>
std::string fromRaw(std::int32_t raw) {
  // fromNumber gives nullopt for a number the enumeration does not list, so gaps and out-of-range
  // values print "none".
  const std::optional<E> value = msgkit::fromNumber<E>(raw);
  return value ? msgkit::description(*value) : "none";
}

TEST(SchemaRootTest, EnumerationsAcceptExactlyTheirRawValues) {
  struct Case {
    const char* name;
    std::function<std::string(std::int32_t)> fromRaw;
    std::int32_t raw;
    const char* answer;
  };
  // Each alias binds the helper to one enumeration, so the table can mix them through one
  // std::function type.
  const auto brand = fromRaw<Brand>;
  const auto event = fromRaw<DeviceEventEnum>;
  const auto revoke = fromRaw<RevokeTicketResponse::RevokeTicketStatus>;
  const auto login = fromRaw<LoginToAccountResponse::LoginStatus>;
  const auto userLogin = fromRaw<GetUserResponse::LoginStatus>;
  const auto create = fromRaw<CreateAccountResponse::CreateStatus>;
  const auto lookup = fromRaw<GetAccountByTicketResponse::GetAccountByTicketStatus>;
  // Listed values are not contiguous: LoginStatus jumps from 0 to 100, and CreateStatus skips 103
  // and 104. The rows probe both the values and the gaps.
  const Case cases[] = {
      {"Brand", brand, 1, ".korvel"},
      {"Brand", brand, 2, ".tavlo"},
      {"Brand", brand, 3, ".vyr"},
      {"Brand", brand, 0, "none"},
      {"Brand", brand, 4, "none"},
      {"Brand", brand, -1, "none"},
      {"Brand", brand, 2147483647, "none"},
      {"DeviceEventEnum", event, 1, ".registration"},
      {"DeviceEventEnum", event, 2, ".upgrade"},
      {"DeviceEventEnum", event, 3, ".infectedWebsite"},
      {"DeviceEventEnum", event, 0, "none"},
      {"RevokeTicketStatus", revoke, 0, ".revoked"},
      {"RevokeTicketStatus", revoke, 1, "none"},
      {"RevokeTicketStatus", revoke, 100, "none"},
      {"RevokeTicketStatus", revoke, -1, "none"},
      {"LoginStatus", login, 0, ".success"},
      {"LoginStatus", login, 100, ".invalidCredentials"},
      {"LoginStatus", login, 101, ".accountNotVerified"},
      {"LoginStatus", login, 102, ".captchaRequired"},
      {"LoginStatus", login, 103, ".ticketExpired"},
      {"LoginStatus", login, 104, ".accountAlreadyHasSocial"},
      {"LoginStatus", login, 105, ".missingEmailInSocial"},
      {"LoginStatus", login, 106, ".accountLocked"},
      {"LoginStatus", login, 1, "none"},
      {"LoginStatus", login, 99, "none"},
      {"LoginStatus", login, 107, "none"},
      {"GetUserResponse.LoginStatus", userLogin, 0, ".success"},
      {"GetUserResponse.LoginStatus", userLogin, 104, ".accountAlreadyHasSocial"},
      {"GetUserResponse.LoginStatus", userLogin, 106, ".accountLocked"},
      {"GetUserResponse.LoginStatus", userLogin, -1, "none"},
      {"CreateStatus", create, 0, ".success"},
      {"CreateStatus", create, 100, ".emailAlreadyUsed"},
      {"CreateStatus", create, 101, ".invalidEmail"},
      {"CreateStatus", create, 102, ".invalidPassword"},
      {"CreateStatus", create, 105, ".captchaRequired"},
      {"CreateStatus", create, 106, ".invalidUsername"},
      {"CreateStatus", create, 107, ".usernameAlreadyUsed"},
      {"CreateStatus", create, 103, "none"},
      {"CreateStatus", create, 104, "none"},
      {"GetAccountByTicketStatus", lookup, 0, ".success"},
      {"GetAccountByTicketStatus", lookup, 100, ".ticketExpired"},
      {"GetAccountByTicketStatus", lookup, 101, ".accountNotFound"},
      {"GetAccountByTicketStatus", lookup, 102, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fromRaw(c.raw), c.answer) << c.name << " " << c.raw;
  // debugDescription gives the same dotted case name as description.
  EXPECT_EQ(msgkit::debugDescription(INFECTED_WEBSITE), ".infectedWebsite");
}

// What every message of the schema shares before anything is set.
template <class M>
class EveryMessageTest : public ::testing::Test {};

using AllMessages =
    ::testing::Types<Attribute, FacebookAccount, GoogleAccount, Account, LoginEmailCredentials,
                     FacebookCredentials, GoogleCredentials, GoogleCredentialsIdToken,
                     GoogleCredentialsOneTimeToken, AuidCredentials, BrandCredentials,
                     GetUserRequest, GetUserResponse, LoginToAccountRequest, Ticket,
                     LoginToAccountResponse, CaptchaRequiredResponse, InstallTicketCredentials,
                     LoginTicketCredentials, CreateEmailCredentials, CreateAccountRequest,
                     CaptchaAnswer, CreateAccountResponse, GetAccountByTicketRequest,
                     GetAccountByTicketResponse, RevokeTicketRequest, RevokeTicketResponse>;
// Runs the typed test below once for each message type in AllMessages.
TYPED_TEST_SUITE(EveryMessageTest, AllMessages);

TYPED_TEST(EveryMessageTest, ANewMessageWritesNothingAndParsesBackFromNothing) {
  // A message built with nothing set needs nothing further to count as initialized.
  const TypeParam fresh = TypeParam::getBuilder().build();
  EXPECT_TRUE(fresh.isInitialized());
  EXPECT_EQ(writtenHex(fresh), "");
  EXPECT_EQ(fresh.serializedSize(), 0);
  EXPECT_EQ(fresh.getDescription(""), "");
  // An empty message hashes to 217 plus the hash of an empty unknown-field set. Any stored unknown
  // field would change the second term.
  EXPECT_EQ(fresh.hashValue(), 217 + emptyUnknownHash());
  // Parsing an empty string must give a message equal to the fresh one, so empty input is a valid
  // empty message and not an error.
  EXPECT_EQ(TypeParam::parseFrom(std::string()), fresh);
  // The class name is the schema namespace in dotted form followed by the descriptor's message
  // name.
  EXPECT_EQ(TypeParam::className(), "Com.Korvel.Id.Proto." + TypeParam::descriptor()->name());
}

TEST(SchemaRootTest, ClassNamesAreTheSchemaNamespaceAndTheMessageName) {
  EXPECT_EQ(Account::className(), "Com.Korvel.Id.Proto.Account");
  EXPECT_EQ(Attribute::className(), "Com.Korvel.Id.Proto.Attribute");
  EXPECT_EQ(GetAccountByTicketResponse::className(),
            "Com.Korvel.Id.Proto.GetAccountByTicketResponse");
}

}  // namespace
}  // namespace Com::Korvel::Id::Proto
