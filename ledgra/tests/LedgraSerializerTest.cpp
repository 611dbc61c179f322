/*
 * Checks LedgraSerializer from both sides: the request bytes it builds for revoke, e-mail, ticket,
 * Google, Facebook and sign-up calls, and what it reads back from sign-in, sign-up and captcha
 * answers. Expected bytes are protobuf wire form in hex, where each tag byte is the field number
 * shifted left by three, ORed with the wire type. Refusals show as std::nullopt or a null pointer,
 * never as an exception. The fixture fixes LC_ALL, so the locale a sign-up request carries is
 * known. Two further suites check which logger a serializer keeps and that one instance can serve
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "id_korvel_server2.pb.h"
#include "ledgra/LedgraSerializer.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "schemas/testing/BuilderMessages.h"

namespace ledgra {
namespace {

namespace Proto = Com::Korvel::Id::Proto;
using platform::accountcore::AccountBrand;
using platform::accountcore::AccountCaptchaMetadata;
using platform::accountcore::Date;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;
using platform::testing::ScopedEnvironment;
using schemas::testing::fromHex;
using schemas::testing::toHex;
using schemas::testing::written;
using Bytes = platform::accountcore::AccountSerializing::Bytes;

// A request's bytes in hexadecimal, or "none".
std::string hexOf(const std::optional<Bytes>& bytes) { return bytes ? toHex(*bytes) : "none"; }

// Builds an account with only its uuid set, which is enough for a sign-in answer to be read as
// having an account.
Proto::Account accountWithUuid(std::string uuid) {
  return Proto::Account::getBuilder().setUuid(std::move(uuid)).build();
}

// Builds an issued ticket from its type and its secret value, in that order.
Proto::Ticket ticket(std::string type, std::string value) {
  return Proto::Ticket::getBuilder().setType(std::move(type)).setTicket(std::move(value)).build();
}

// Each test gets a fresh serializer built without a logger, and LC_ALL set to de_DE.UTF-8 for as
// long as the fixture lives.
class LedgraSerializerTest : public ::testing::Test {
 protected:
  const LedgraSerializer serializer_;
  // Sign-up requests read the locale from this, so the expected bytes can contain "de_DE".
  const ScopedEnvironment locale_{"LC_ALL", "de_DE.UTF-8"};
};

TEST_F(LedgraSerializerTest, RequestsCarryTheirArgumentsInTheServicesWireForm) {
  // The empty list of ticket types to issue, shared by every row that asks for none.
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    std::function<std::optional<Bytes>()> make;
    const char* hex;
  };
  // Each row builds one request lazily and compares its hex. For example, "0A 03 61 62 63" is
  // field 1 (tag 1<<3|2), length 3, then "abc".
  const Case cases[] = {
      {"revoke", [&] { return serializer_.makeRevokeTicketRequest("abc"); }, "0A 03 61 62 63"},
      {"revoke an empty ticket", [&] { return serializer_.makeRevokeTicketRequest(""); }, "0A 00"},
      {"e-mail sign-in",
       [&] {
         // The credentials sit nested under field 1. "48 01" is field 9 as a varint holding 1, the
         // raw value of the Korvel brand.
         return serializer_.makeSignInRequest("e", "p", std::nullopt, std::nullopt, none,
                                              AccountBrand::Korvel);
       },
       "0A 06 0A 01 65 12 01 70 48 01"},
      {"a captcha identifier alone is left out",
       [&] {
         // A captcha is written only when both its identifier and its answer are given, so this
         // row and the next match the plain e-mail row.
         return serializer_.makeSignInRequest("e", "p", "i", std::nullopt, none,
                                              AccountBrand::Korvel);
       },
       "0A 06 0A 01 65 12 01 70 48 01"},
      {"a captcha answer alone is left out",
       [&] {
         return serializer_.makeSignInRequest("e", "p", std::nullopt, "a", none,
                                              AccountBrand::Korvel);
       },
       "0A 06 0A 01 65 12 01 70 48 01"},
      {"an empty captcha is still a captcha",
       [&] { return serializer_.makeSignInRequest("e", "p", "", "", none, AccountBrand::Korvel); },
       "0A 06 0A 01 65 12 01 70 2A 04 0A 00 12 00 48 01"},
      {"ticket types in their order, duplicates kept",
       [&] {
         // The captcha goes under field 5 ("2A"), with the identifier at 1 and the answer at 2.
         // Each ticket type to issue becomes its own field 6 ("32") entry, in call order, repeats
         // included. Vyr is raw 3.
         return serializer_.makeSignInRequest("e", "p", "i", "a", {"b", "a", "b"},
                                              AccountBrand::Vyr);
       },
       "0A 06 0A 01 65 12 01 70 2A 06 0A 01 69 12 01 61 32 01 62 32 01 61 32 01 62 48 03"},
      {"empty e-mail and password pass as they are",
       [&] {
         // Empty texts are still written as zero-length fields ("0A 00", "12 00") rather than
         // being dropped.
         return serializer_.makeSignInRequest("", "", std::nullopt, std::nullopt, none,
                                              AccountBrand::Tavlo);
       },
       "0A 04 0A 00 12 00 48 02"},
      {"ticket sign-in without a ticket type",
       [&] { return serializer_.makeSignInRequest("t", std::nullopt, none, AccountBrand::Korvel); },
       "22 03 0A 01 74 48 01"},
      {"ticket sign-in with an empty ticket type",
       [&] { return serializer_.makeSignInRequest("t", "", none, AccountBrand::Korvel); },
       "22 05 0A 01 74 12 00 48 01"},
      {"ticket sign-in with a ticket type and ticket types to issue",
       [&] { return serializer_.makeSignInRequest("t", "x", {"s"}, AccountBrand::Korvel); },
       "22 06 0A 01 74 12 01 78 32 01 73 48 01"},
      {"Google sign-in",
       [&] {
         // The token, name and user texts end up two messages deep, at fields 1, 3 and 5 of the
         // inner one, inside outer field 3 ("1A").
         return serializer_.makeGoogleSignInRequest("t", "n", "u", none, AccountBrand::Tavlo);
       },
       "1A 0B 12 09 0A 01 74 1A 01 6E 2A 01 75 48 02"},
      {"Google sign-in with empty texts",
       [&] { return serializer_.makeGoogleSignInRequest("", "", "", none, AccountBrand::Korvel); },
       "1A 08 12 06 0A 00 1A 00 2A 00 48 01"},
      {"Facebook sign-in",
       [&] {
         // 1.5 seconds becomes 1500 milliseconds, written as the varint "DC 0B": 1500 = 11*128 +
         // 92, so the first byte is 92|0x80 = 0xDC and the second is 11 = 0x0B.
         return serializer_.makeFacebookSignInRequest("t", Date(1.5), {"s"}, AccountBrand::Vyr);
       },
       "12 06 0A 01 74 10 DC 0B 32 01 73 48 03"},
      {"Facebook sign-in expiring at the epoch",
       [&] { return serializer_.makeFacebookSignInRequest("t", Date(0), none, AccountBrand::Vyr); },
       "12 05 0A 01 74 10 00 48 03"},
      {"sign-up with a captcha and the current locale",
       [&] { return serializer_.makeSignUpRequest("e", "p", "i", "a", AccountBrand::Vyr); },
       "0A 0D 0A 01 65 12 01 70 1A 05 64 65 5F 44 45 22 06 0A 01 69 12 01 61 28 03"},
      {"sign-up without a whole captcha",
       [&] {
         // The answer is missing, so the captcha is omitted. The locale "de_DE" (field 3) still
         // comes from the fixture, and the brand moves to field 5 ("28").
         return serializer_.makeSignUpRequest("e", "p", "i", std::nullopt, AccountBrand::Korvel);
       },
       "0A 0D 0A 01 65 12 01 70 1A 05 64 65 5F 44 45 28 01"},
  };
  // hexOf turns a refused request into "none", so a refusal fails the comparison with a readable
  // value instead of throwing.
  for (const Case& c : cases) EXPECT_EQ(hexOf(c.make()), c.hex) << c.name;
}

// The same serializer sends three different locales, so the locale is read on every call, not once
// at construction.
TEST_F(LedgraSerializerTest, SignUpSendsTheLocaleOfTheMomentWithoutItsEncoding) {
  const auto localeSent = [&] {
    const auto bytes =
        serializer_.makeSignUpRequest("e", "p", std::nullopt, std::nullopt, AccountBrand::Korvel);
    // value() throws if the request was refused, which fails the test instead of comparing against
    // a default.
    return Proto::CreateAccountRequest::parseFrom(bytes.value()).emailCredentials().locale();
  };
  EXPECT_EQ(localeSent(), "de_DE");
  {
    const ScopedEnvironment posix("LC_ALL", "C");
    // The "C" locale is sent as "en_US" rather than as "C".
    EXPECT_EQ(localeSent(), "en_US");
  }
  const ScopedEnvironment french("LC_ALL", "fr_CA.ISO-8859-1");
  // Everything from the dot on is dropped whatever the encoding, so "fr_CA.ISO-8859-1" is sent as
  // "fr_CA".
  EXPECT_EQ(localeSent(), "fr_CA");
}

TEST_F(LedgraSerializerTest, RequestsUnderABrandTheServiceDoesNotKnowAreNotMade) {
  const std::vector<std::string> none;
  // 0, 4 and -1 lie outside 1 to 3, the raw brands this schema accepts. Every kind of request that
  // takes a brand must be refused for each of them.
  for (const int raw : {0, 4, -1}) {
    const auto brand = static_cast<AccountBrand>(raw);
    EXPECT_EQ(serializer_.makeSignInRequest("e", "p", "i", "a", none, brand), std::nullopt) << raw;
    EXPECT_EQ(serializer_.makeSignInRequest("t", "x", none, brand), std::nullopt) << raw;
    EXPECT_EQ(serializer_.makeGoogleSignInRequest("t", "n", "u", none, brand), std::nullopt) << raw;
    EXPECT_EQ(serializer_.makeFacebookSignInRequest("t", Date(1), none, brand), std::nullopt)
        << raw;
    EXPECT_EQ(serializer_.makeSignUpRequest("e", "p", "i", "a", brand), std::nullopt) << raw;
  }
}

// Seconds are multiplied by 1000 and the fraction is cut toward zero. Values that are not finite,
// or that do not fit in an int64 of milliseconds, refuse the whole request.
TEST_F(LedgraSerializerTest, FacebookExpiryIsInMillisecondsTruncatedTowardZero) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    std::optional<std::int64_t> milliseconds;
  };
  // -1.0005 s is -1000.5 ms, giving -1000. 1700000000.1239 s is ...123.9 ms, giving ...123. 9.2e15
  // s is 9.2e18 ms, still below the int64 maximum of about 9.22e18, while 1e16 s would be 1e19 ms
  // and is refused.
  const Case cases[] = {
      {1.5, 1500},
      {0.0, 0},
      {-0.0009, 0},
      {-1.0005, -1000},
      {1700000000.1239, 1700000000123},
      {9.2e15, 9200000000000000000},
      {1e16, std::nullopt},
      {-1e16, std::nullopt},
      {kInfinity, std::nullopt},
      {-kInfinity, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bytes =
        serializer_.makeFacebookSignInRequest("t", Date(c.seconds), {}, AccountBrand::Korvel);
    std::optional<std::int64_t> sent;
    if (bytes) {
      const auto credentials =
          Proto::LoginToAccountRequest::parseFrom(*bytes).facebookCredentials();
      // The expiry must be marked present even when it is zero, as in the 0.0 row.
      EXPECT_TRUE(credentials.hasTokenExpirationTime());
      sent = credentials.tokenExpirationTime();
    }
    EXPECT_EQ(sent, c.milliseconds) << c.seconds;
  }
}

TEST_F(LedgraSerializerTest, SignInAnswerGivesTheAccountAndItsTicketsInOrder) {
  const auto parse = [&](const Proto::LoginToAccountResponse& response) {
    return serializer_.parseSignInResponse(written(response));
  };
  // The tickets are given with "b" before "a", so an order-preserving result is told apart from a
  // sorted one.
  const auto withTickets = parse(Proto::LoginToAccountResponse::getBuilder()
                                     .setAccount(accountWithUuid("u"))
                                     .setTickets({ticket("b", "y"), ticket("a", "x")})
                                     .build());
  ASSERT_TRUE(withTickets);
  ASSERT_NE(withTickets->account, nullptr);
  EXPECT_EQ(withTickets->account->userIdentifier(), "u");
  EXPECT_EQ(withTickets->tickets, (std::vector<KoTicket>{{"b", "y"}, {"a", "x"}}));

  const auto withoutTickets =
      parse(Proto::LoginToAccountResponse::getBuilder().setAccount(accountWithUuid("u")).build());
  ASSERT_TRUE(withoutTickets);
  EXPECT_TRUE(withoutTickets->tickets.empty());

  // An account and a ticket, each with nothing set.
  const auto bare = serializer_.parseSignInResponse(fromHex("0A 00 12 00"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->account->userIdentifier(), "");
  EXPECT_EQ(bare->tickets, (std::vector<KoTicket>{{"", ""}}));
}

TEST_F(LedgraSerializerTest, AnswersWithoutAnAccountOrWithDamagedBytesGiveNothing) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Both parsers must reject the same inputs: sign-up with a null pointer, sign-in with nullopt.
  // "0C" is field 1 with wire type 4, the end of a group. In the last row the only field is 2, so
  // there is no account.
  const Case cases[] = {
      {"empty", ""},
      {"tickets alone", "12 00"},
      {"truncated account", "0A 05 0A 01"},
      {"truncated length", "0A"},
      {"end of a group that never began", "0C"},
      {"the lookup answer's account field", "12 03 0A 01 75"},
  };
  for (const Case& c : cases) {
    const std::string bytes = fromHex(c.hex);
    EXPECT_EQ(serializer_.parseSignUpResponse(bytes), nullptr) << c.name;
    EXPECT_EQ(serializer_.parseSignInResponse(bytes), std::nullopt) << c.name;
  }
}

TEST_F(LedgraSerializerTest, SignUpAnswerGivesTheCreatedAccount) {
  const auto account = serializer_.parseSignUpResponse(written(
      Proto::CreateAccountResponse::getBuilder()
          .setAccount(Proto::Account::getBuilder().setUuid("u").setBrand(Proto::VYR).build())
          .build()));
  ASSERT_NE(account, nullptr);
  // Only uuid and brand were sent. Every other KoAccount member must come out as its empty, false
  // or zero default.
  EXPECT_EQ(*account, KoAccount("u", false, "", "", false, "", 0, AccountBrand::Vyr));
  // An account with nothing set is still an account, with an empty identifier rather than a null
  // result.
  EXPECT_EQ(serializer_.parseSignUpResponse(fromHex("0A 00"))->userIdentifier(), "");
}

TEST_F(LedgraSerializerTest, CaptchaAnswerGivesItsTextsEvenWhenUnset) {
  struct Case {
    const char* hex;
    std::optional<AccountCaptchaMetadata> metadata;
  };
  // An empty or partial answer gives empty texts in place of missing ones. Only bytes that cannot
  // be parsed give nullopt: "0A 05 61" promises 5 bytes but has 1, and "12" has no length at all.
  const Case cases[] = {
      {"", AccountCaptchaMetadata{"", ""}},
      {"0A 01 70 12 01 69", AccountCaptchaMetadata{"p", "i"}},
      {"12 01 69", AccountCaptchaMetadata{"", "i"}},
      {"0A 05 61", std::nullopt},
      {"12", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serializer_.parseCaptchaResponse(fromHex(c.hex)), c.metadata) << c.hex;
  }
}

// A serializer built without a logger takes the process-wide logger current at construction, and
// keeps it after the global one is replaced.
TEST(LedgraSerializerLoggerTest, KeepsTheGivenLoggerOrTheProcessWideOneOfItsMaking) {
  const auto previous = platform::Logger::global();
  const auto atCreation = std::make_shared<platform::RecordingLogger>();
  platform::Logger::setGlobal(atCreation);
  const LedgraSerializer withoutLogger;
  platform::Logger::setGlobal(std::make_shared<platform::RecordingLogger>());
  EXPECT_EQ(withoutLogger.logger(), atCreation);
  // Restores the global logger so that later tests see the one they started with.
  platform::Logger::setGlobal(previous);

  const auto given = std::make_shared<platform::RecordingLogger>();
  const LedgraSerializer serializer(given);
  EXPECT_EQ(serializer.logger(), given);
  // These calls include failing ones, a NaN expiry and an answer truncated after "0A 05", so the
  // check below also covers error paths.
  serializer.makeSignInRequest("e", "p", "i", "a", {"s"}, AccountBrand::Korvel);
  serializer.makeFacebookSignInRequest("t", Date(std::nan("")), {}, AccountBrand::Korvel);
  serializer.parseSignInResponse(fromHex("0A 05"));
  serializer.parseCaptchaResponse(fromHex("0A 00"));
  EXPECT_TRUE(given->lines().empty());  // it never writes, not even on failures
}

// Four threads each build a request and parse an answer 200 times on one shared const serializer,
// counting any missing or wrong result.
TEST(LedgraSerializerThreadsTest, OneSerializerServesSeveralThreadsAtOnce) {
  const LedgraSerializer serializer;
  const std::string answer = written(Proto::LoginToAccountResponse::getBuilder()
                                         .setAccount(accountWithUuid("u"))
                                         .setTickets({ticket("a", "x")})
                                         .build());
  std::vector<std::thread> threads;
  // Each thread increments only its own slot, so the counters are not shared. The vector is sized
  // before any thread starts.
  std::vector<int> failures(4, 0);
  for (int& failed : failures) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto request = serializer.makeRevokeTicketRequest("abc");
        const auto response = serializer.parseSignInResponse(answer);
        // The answer holds exactly one ticket, so any other count means the parse went wrong under
        // concurrency.
        if (!request || !response || response->tickets.size() != 1) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ledgra
