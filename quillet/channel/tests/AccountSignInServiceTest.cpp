/*
 * Tests channel::AccountSignInService against a scripted account manager and an in-memory ticket
 * store, and tests AccountSignInConfiguration's reading of the info dictionary. Each test builds a
 * service and waits for its queue, so the stored account is restored before any check. Sign-ins
 * then run to their completion through a promise. The checks cover which account the service
 * reports after success or failure, what reaches the store and the manager, error codes and
 * captcha details, and what the log may contain.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/AccountCore/testing/ScriptedAccountManager.h"
#include "platform/runtime/RecordingLogger.h"
#include "quillet/channel/AccountSignInConfiguration.h"
#include "quillet/channel/AccountSignInService.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using platform::PropertyValue;
using platform::accountcore::AccountBrand;
using platform::accountcore::AccountCaptchaMetadata;
using platform::accountcore::AccountEnvironment;
using platform::accountcore::AccountError;
using platform::accountcore::AccountSerializingSignInResponse;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;
using platform::accountcore::testing::ScriptedAccountManager;
using Dictionary = PropertyValue::Dictionary;
using SignInService = channel::AccountSignInService;

// Only the email varies; every other account field is fixed.
std::shared_ptr<KoAccount> makeAccount(const std::string& email) {
  return std::make_shared<KoAccount>("6f1c-uuid", true, "pat", email, true, "en_US", 3,
                                     AccountBrand::Vyr);
}

// The daemon's ticket store as the sign-in sees it: answers at once with what the
// test set, and keeps what was saved.
class TicketStore final : public TicketPersisting {
 public:
  // Records the tickets and the account only when no save error is set, but counts every attempt,
  // and completes on the caller's thread after the lock is released.
  void saveKoTickets(const Tickets& tickets, const AccountPointer& account,
                     Completion completion) override {
    platform::OptionalError error;
    {
      std::lock_guard lock(mutex_);
      error = saveError;
      if (!error) {
        savedTickets = tickets;
        savedAccount = account;
      }
      ++saves;
    }
    completion(error);
  }
  void loadKoTickets(LoadCompletion completion) override {
    // Returns the stored tickets and account together with any load error; the restore test sets
    // an error while an account is stored and expects no account.
    completion(savedTickets, savedAccount, loadError);
  }
  // Removal always succeeds at once.
  void removeKoTickets(Completion completion) override { completion(std::nullopt); }

  std::mutex mutex_;
  Tickets savedTickets;
  AccountPointer savedAccount;
  platform::OptionalError saveError;
  platform::OptionalError loadError;
  int saves = 0;
};

class AccountSignInServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<SignInService> makeService() {
    auto service = SignInService::create(manager_, headers_, store_, logger_);
    // Creation starts loading the stored account, and waiting for the queue makes that restore
    // finish before the test reads the service.
    service->queue().waitUntilAllOperationsAreFinished();
    return service;
  }

  // Runs `start` with a completion and waits for that completion's error.
  template <typename Start>
  platform::OptionalError await(Start start) {
    // The completion must run exactly once: a second call makes set_value throw, and no call
    // leaves get() blocked.
    std::promise<platform::OptionalError> done;
    start([&done](const platform::OptionalError& error) { done.set_value(error); });
    return done.get_future().get();
  }

  platform::OptionalError signInByEmail(SignInService& service,
                                        std::optional<std::string> captchaId = std::nullopt,
                                        std::optional<std::string> captchaText = std::nullopt) {
    // The email and password never change; only the captcha answer varies.
    return await([&](auto completion) {
      service.signInWithAccountEmail("pat@example.net", "pass word", captchaId, captchaText,
                                     completion);
    });
  }
  platform::OptionalError signInByTicket(SignInService& service, const std::string& ticket) {
    return await(
        [&](auto completion) { service.signInWithAccountLoginTicket(ticket, completion); });
  }

  // The configured headers, which the service sends with each request unless a call gives its own.
  const std::map<std::string, std::string> headers_ = {{"X-Client", "agent"}};
  const std::vector<KoTicket> tickets_ = {{"login", "t-new"}};
  std::shared_ptr<ScriptedAccountManager> manager_ = std::make_shared<ScriptedAccountManager>();
  std::shared_ptr<TicketStore> store_ = std::make_shared<TicketStore>();
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
};

TEST_F(AccountSignInServiceTest, PasswordSignInStoresTheTicketsAndThenSignsTheAccountIn) {
  // Nothing is stored, so the new service reports no account before signing in.
  auto service = makeService();
  EXPECT_EQ(service->accountPrimaryEmail(), std::nullopt);
  manager_->script(AccountSerializingSignInResponse{makeAccount("pat@example.net"), tickets_});
  EXPECT_EQ(signInByEmail(*service), std::nullopt);
  EXPECT_EQ(service->accountPrimaryEmail(), "pat@example.net");
  EXPECT_EQ(store_->savedTickets, tickets_);
  EXPECT_EQ(store_->savedAccount->primaryEmail(), "pat@example.net");

  // The variant with headers sends exactly those.
  manager_->script(AccountSerializingSignInResponse{makeAccount("sam@example.net"), tickets_});
  // The given headers replace the configured ones rather than adding to them, while accountHeaders
  // still reports the configured set.
  EXPECT_EQ(await([&](auto completion) {
              service->signInWithAccountEmail("sam@example.net", "pw", std::nullopt, std::nullopt,
                                              {{"X-Migration", "1"}}, completion);
            }),
            std::nullopt);
  EXPECT_EQ(service->accountPrimaryEmail(), "sam@example.net");

  const auto requests = manager_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].email, "pat@example.net");
  EXPECT_EQ(requests[0].password, "pass word");
  // Only login tickets are requested.
  EXPECT_EQ(requests[0].ticketTypesToGenerate, std::vector<std::string>{"login"});
  EXPECT_EQ(requests[0].headers, headers_);
  EXPECT_EQ(requests[1].headers, (std::map<std::string, std::string>{{"X-Migration", "1"}}));
  EXPECT_EQ(service->accountHeaders(), (Dictionary{{"X-Client", "agent"}}));
}

TEST_F(AccountSignInServiceTest, FailedSignInsMapToTheirErrorsAndKeepTheAccount) {
  const AccountCaptchaMetadata captcha{"https://example.net/captcha.png", "cap-7"};
  struct Case {
    bool byTicket;
    AccountError failure;
    long code;
    bool captchaKeys;
  };
  // Code 9120 comes only from a captcha demand during a password sign-in. The same demand during a
  // ticket sign-in, and every other failure, gives 9119 without captcha keys.
  const Case cases[] = {
      {false, AccountError(AccountError::Kind::invalidCredentials), 9119, false},
      {false, AccountError::captchaRequired(captcha), 9120, true},
      {false, AccountError(AccountError::Kind::networkFailure), 9119, false},
      {true, AccountError::captchaRequired(captcha), 9119, false},
      {true, AccountError(AccountError::Kind::invalidTicket), 9119, false},
  };
  // An account restored at start must survive every failed sign-in.
  store_->savedAccount = makeAccount("kept@example.net");
  auto service = makeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ticket " << c.byTicket << " kind " << c.failure.code());
    manager_->script(c.failure);
    const auto error = c.byTicket ? signInByTicket(*service, "T-1") : signInByEmail(*service);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.korvel.osx.halcyra.error");
    EXPECT_EQ(error->code, c.code);
    ASSERT_TRUE(error->underlying);
    // The manager's own error is passed on unchanged as the underlying error.
    EXPECT_EQ(*error->underlying, c.failure.nsError());
    if (c.captchaKeys) {
      EXPECT_EQ(error->userInfo,
                (Dictionary{{"captchaId", "cap-7"}, {"captchaPictureUrl", captcha.pictureUrl}}));
    } else {
      EXPECT_TRUE(error->userInfo.empty());
    }
    EXPECT_EQ(service->accountPrimaryEmail(), "kept@example.net");
    EXPECT_EQ(logger_->lines().back().level, platform::LogLevel::Error);
    // The last log line is an error that names the manager's error code.
    EXPECT_NE(
        logger_->lines().back().message.find("error code " + std::to_string(c.failure.code())),
        std::string::npos);
  }
  // No failed sign-in reaches the store.
  EXPECT_EQ(store_->saves, 0);

  // The answer to the captcha goes along with the next sign-in.
  manager_->script(AccountSerializingSignInResponse{makeAccount("pat@example.net"), tickets_});
  // The captcha id and the typed answer are passed to the manager as given.
  EXPECT_EQ(signInByEmail(*service, "cap-7", "x7k2"), std::nullopt);
  EXPECT_EQ(manager_->requests().back().captchaId, "cap-7");
  EXPECT_EQ(manager_->requests().back().captchaText, "x7k2");
  EXPECT_EQ(service->accountPrimaryEmail(), "pat@example.net");
}

TEST_F(AccountSignInServiceTest, AStoreFailureAfterSignInIsReturnedAndLeavesTheAccount) {
  auto service = makeService();
  // Every save now fails, so the sign-in succeeds at the manager but reports the store's error,
  // code 9013 here.
  store_->saveError = HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure);
  manager_->script(AccountSerializingSignInResponse{makeAccount("pat@example.net"), tickets_});
  const auto error = signInByEmail(*service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 9013);
  // The account is set only after the tickets are stored, so a failed save leaves none.
  EXPECT_EQ(service->accountPrimaryEmail(), std::nullopt);
  EXPECT_EQ(logger_->lines().back().level, platform::LogLevel::Error);

  // Tickets from elsewhere: the same store error, without a log line.
  const std::size_t lines = logger_->lines().size();
  // Saving tickets obtained elsewhere returns the same store error but logs nothing, which the
  // line count checks.
  EXPECT_EQ(await([&](auto completion) {
              service->saveAccountLoginTickets(tickets_, *makeAccount("x@example.net"), completion);
            })->code,
            9013);
  EXPECT_EQ(logger_->lines().size(), lines);

  store_->saveError.reset();
  EXPECT_EQ(await([&](auto completion) {
              service->saveAccountLoginTickets(tickets_, *makeAccount("x@example.net"), completion);
            }),
            std::nullopt);
  // A successful save of outside tickets makes their account the signed-in one.
  EXPECT_EQ(service->accountPrimaryEmail(), "x@example.net");
}

TEST_F(AccountSignInServiceTest, TicketSignInNeverWritesTheTicket) {
  // A distinctive ticket, so that any log line quoting even part of it is caught below.
  const std::string ticket = "TGT-93f1c0d2-secret";
  auto service = makeService();
  manager_->script(AccountError(AccountError::Kind::invalidTicket));
  EXPECT_TRUE(signInByTicket(*service, ticket));
  manager_->script(AccountSerializingSignInResponse{makeAccount("pat@example.net"), tickets_});
  EXPECT_EQ(signInByTicket(*service, ticket), std::nullopt);
  EXPECT_EQ(service->accountPrimaryEmail(), "pat@example.net");

  const auto request = manager_->requests().back();
  EXPECT_EQ(request.ticket, ticket);
  // A ticket sign-in sends no ticket type, only the configured headers.
  EXPECT_EQ(request.ticketType, std::nullopt);
  EXPECT_EQ(request.headers, headers_);
  // The first line, written by the first attempt, announces the ticket sign-in without the ticket.
  EXPECT_EQ(logger_->lines().front().message, "Logging to account with a ticket");
  for (const auto& line : logger_->lines()) {
    EXPECT_EQ(line.message.find("TGT-93f1c0d2"), std::string::npos) << line.message;
  }
}

TEST_F(AccountSignInServiceTest, StartRestoresTheStoredAccount) {
  // An empty store restores nothing.
  EXPECT_EQ(makeService()->accountPrimaryEmail(), std::nullopt);

  store_->savedAccount = makeAccount("pat@example.net");
  store_->savedTickets = tickets_;
  EXPECT_EQ(makeService()->accountPrimaryEmail(), "pat@example.net");
  // Every service in this test shares one logger, so neither restore so far may have logged
  // anything.
  EXPECT_TRUE(logger_->lines().empty());

  // The load error wins over the account still in the store.
  store_->loadError = HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, "gone");
  EXPECT_EQ(makeService()->accountPrimaryEmail(), std::nullopt);
  // Exactly one line across all three creations: an error carrying the load error's text.
  ASSERT_EQ(logger_->lines().size(), 1u);
  EXPECT_EQ(logger_->lines()[0].level, platform::LogLevel::Error);
  EXPECT_NE(logger_->lines()[0].message.find("gone"), std::string::npos);
}

TEST(AccountSignInConfigurationTest, EnvironmentSelectsServiceAndServer) {
  using Server = AccountSignInConfiguration::RegistrationServer;
  struct Case {
    PropertyValue environment;
    AccountEnvironment expected;
    Server server;
  };
  // Only the exact names Test, Stage and Production are recognized; a lowercase "test" or no entry
  // falls back to production. Only Test selects the test registration server.
  const Case cases[] = {
      {"Test", AccountEnvironment::test, Server::test},
      {"Stage", AccountEnvironment::staging, Server::production},
      {"Production", AccountEnvironment::production, Server::production},
      {"test", AccountEnvironment::production, Server::production},
      {PropertyValue(), AccountEnvironment::production, Server::production},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.description());
    // AccountBrand 2 reads as Tavlo in every case, and the header dictionary becomes a string map.
    Dictionary account{{"AccountBrand", 2}, {"AccountHeaders", Dictionary{{"X-A", "b"}}}};
    if (!c.environment.isNull()) account.emplace("Environment", c.environment);
    const auto configuration =
        AccountSignInConfiguration::fromInfoDictionary(Dictionary{{"Account", account}});
    EXPECT_EQ(configuration.brand, AccountBrand::Tavlo);
    EXPECT_EQ(configuration.headers, (std::map<std::string, std::string>{{"X-A", "b"}}));
    EXPECT_EQ(configuration.environment, c.expected);
    EXPECT_EQ(configuration.registrationServer, c.server);
  }
}

TEST(AccountSignInConfigurationDeathTest, InvalidConfigurationStopsStartUp) {
  const Dictionary headers{{"X-A", "b"}};
  // A missing Account entry, brands 0 and 4, a brand given as text, missing headers, or a header
  // value that is not text.
  const Dictionary invalid[] = {
      {},
      {{"Account", Dictionary{{"AccountBrand", 4}, {"AccountHeaders", headers}}}},
      {{"Account", Dictionary{{"AccountBrand", 0}, {"AccountHeaders", headers}}}},
      {{"Account", Dictionary{{"AccountBrand", "1"}, {"AccountHeaders", headers}}}},
      {{"Account", Dictionary{{"AccountBrand", 1}}}},
      {{"Account", Dictionary{{"AccountBrand", 1}, {"AccountHeaders", Dictionary{{"X", 1}}}}}},
  };
  for (const Dictionary& info : invalid) {
    // Each must end the process with output matching "Account configuration".
    EXPECT_DEATH(AccountSignInConfiguration::fromInfoDictionary(info), "Account configuration");
  }
}

}  // namespace
}  // namespace quillet
