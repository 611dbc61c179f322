/*
 * Tests TicketPersistingService over a strict mock of the service proxy. Saving archives the
 * tickets and the account with AccountArchive and hands the two strings to the daemon, loading
 * decodes what the daemon returns, and daemon failures pass through unchanged. The mock runs each
 * completion inside the call, so the helpers read results as soon as the call returns. Each test
 * installs a recording logger as the global one and removes it afterwards, so log lines can be
 * checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/RecordingLogger.h"
#include "quillet/channel/AccountArchive.h"
#include "quillet/channel/TicketPersistingService.h"
#include "quillet/channel/tests/MockServiceProxy.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;
using ::testing::_;
using ::testing::StrictMock;

// Used as a daemon failure to pass through, and as the starting value of saveError so a completion
// reporting success must overwrite it.
const platform::Error kUnreachable = HalcyraErrorDomain::make(
    HalcyraErrorDomain::kServiceFailure,
    "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"");

class TicketPersistingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Logger::setGlobal(logger_); }
  void TearDown() override { platform::Logger::setGlobal(nullptr); }

  // The daemon answers the next load with these archives and error.
  void storeReturns(std::optional<std::string> tickets, std::optional<std::string> account,
                    platform::OptionalError error = std::nullopt) {
    // Expects exactly one load per call; the values are copied into the action so they outlive
    // this function.
    EXPECT_CALL(*service_, koAccountTicketsWithCompletionHandler(_))
        .WillOnce([=](const ServiceProxyProtocol::KoAccountCompletion& completion) {
          completion(tickets, account, error);
        });
  }

  struct Loaded {
    TicketPersisting::Tickets tickets;
    TicketPersisting::AccountPointer account;
    platform::OptionalError error;
  };
  Loaded load() {
    Loaded loaded;
    // The completion runs inside loadKoTickets through the mock, so loaded is filled before it is
    // returned.
    store_.loadKoTickets([&](const auto& tickets, const auto& account, const auto& error) {
      loaded = {tickets, account, error};
    });
    return loaded;
  }

  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  std::shared_ptr<StrictMock<testing::MockServiceProxy>> service_ =
      std::make_shared<StrictMock<testing::MockServiceProxy>>();
  TicketPersistingService store_{service_};
  const std::vector<KoTicket> tickets_ = {{"login", "t-1"}, {"refresh", "t-2"}};
  const std::shared_ptr<KoAccount> account_ = std::make_shared<KoAccount>(
      "6f1c-uuid", true, "pat", "pat@example.net", true, "en_US", 3, AccountBrand::Vyr);
};

TEST_F(TicketPersistingServiceTest, SavedRecordsLoadBackEqual) {
  std::string savedTickets;
  std::string savedAccount;
  // The save captures the exact strings sent so the load below can return them, making a round
  // trip through the same archive format.
  EXPECT_CALL(*service_, setKoAccountTickets(_, _, _))
      .WillOnce([&](const std::string& tickets, const std::string& account,
                    const ServiceProxyProtocol::CommandCompletion& completion) {
        savedTickets = tickets;
        savedAccount = account;
        completion(std::nullopt);
      });
  platform::OptionalError saveError = kUnreachable;
  store_.saveKoTickets(tickets_, account_,
                       [&](const platform::OptionalError& error) { saveError = error; });
  EXPECT_EQ(saveError, std::nullopt);
  // The strings sent must equal what AccountArchive produces directly.
  EXPECT_EQ(savedTickets, AccountArchive::archiveTickets(tickets_));
  EXPECT_EQ(savedAccount, AccountArchive::archiveAccount(*account_));

  storeReturns(savedTickets, savedAccount);
  const Loaded loaded = load();
  EXPECT_EQ(loaded.tickets, tickets_);
  ASSERT_TRUE(loaded.account);
  EXPECT_EQ(loaded.account->primaryEmail(), "pat@example.net");
  EXPECT_EQ(loaded.error, std::nullopt);
}

TEST_F(TicketPersistingServiceTest, NothingStoredLoadsAsNoAccountWithoutError) {
  // Absent archives are not an error: they load as no tickets and a null account.
  storeReturns(std::nullopt, std::nullopt);
  const Loaded loaded = load();
  EXPECT_TRUE(loaded.tickets.empty());
  EXPECT_EQ(loaded.account, nullptr);
  EXPECT_EQ(loaded.error, std::nullopt);
}

TEST_F(TicketPersistingServiceTest, UndecodableArchivesLoadAsAnErrorAndALogLine) {
  const std::string account = AccountArchive::archiveAccount(*account_).value();
  const std::string tickets = AccountArchive::archiveTickets(tickets_).value();
  struct Case {
    std::string tickets;
    std::string account;
    const char* failure;
  };
  // The first case has tickets that don't decode; the second decodes the tickets but gives the
  // tickets archive as the account, so the account decode fails.
  const std::vector<Case> cases = {
      {"foreign bytes", account, "Failed to unarchive Korvel Account tickets"},
      {tickets, tickets, "Failed to unarchive Korvel Account name"},
  };
  std::vector<std::string> failures;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.failure);
    storeReturns(entry.tickets, entry.account);
    const Loaded loaded = load();
    EXPECT_TRUE(loaded.tickets.empty());
    EXPECT_EQ(loaded.account, nullptr);
    EXPECT_EQ(loaded.error,
              HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, entry.failure));
    failures.push_back(entry.failure);
  }
  // Each failure logs exactly its message once, at error level, in case order.
  EXPECT_EQ(logger_->messages(), failures);
  for (const auto& line : logger_->lines()) EXPECT_EQ(line.level, platform::LogLevel::Error);
}

TEST_F(TicketPersistingServiceTest, RecordsTheNextLoadCouldNotReadAreNotSaved) {
  struct Case {
    TicketPersisting::Tickets tickets;
    TicketPersisting::AccountPointer account;
    const char* failure;
  };
  // A ticket with a stray byte, one ticket more than kMaxTickets, and an account whose locale has
  // a stray byte each fail to archive.
  const std::vector<Case> cases = {
      {{{"login", "t\xff"}}, account_, "Failed to archive Korvel Account tickets"},
      {TicketPersisting::Tickets(AccountArchive::kMaxTickets + 1, KoTicket("login", "t")), account_,
       "Failed to archive Korvel Account tickets"},
      {tickets_,
       std::make_shared<KoAccount>("6f1c-uuid", true, "pat", "pat@example.net", true, "en_US\xc3",
                                   3, AccountBrand::Vyr),
       "Failed to archive Korvel Account name"},
  };
  // The strict mock fails the test if anything reaches the daemon.
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.failure);
    platform::OptionalError saveError;
    store_.saveKoTickets(entry.tickets, entry.account,
                         [&](const platform::OptionalError& error) { saveError = error; });
    // The completion still runs, with an error naming which archive failed.
    EXPECT_EQ(saveError,
              HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, entry.failure));
  }
}

TEST_F(TicketPersistingServiceTest, ServiceFailuresReachTheCompletionUnchanged) {
  // Even with nothing stored, the daemon's error is returned unchanged.
  storeReturns(std::nullopt, std::nullopt, kUnreachable);
  const Loaded loaded = load();
  EXPECT_TRUE(loaded.tickets.empty());
  EXPECT_EQ(loaded.account, nullptr);
  EXPECT_EQ(loaded.error, kUnreachable);

  // Save and remove likewise hand the daemon's error on unchanged.
  EXPECT_CALL(*service_, setKoAccountTickets(_, _, _))
      .WillOnce([](auto&, auto&, const auto& completion) { completion(kUnreachable); });
  platform::OptionalError saveError;
  store_.saveKoTickets(tickets_, account_,
                       [&](const platform::OptionalError& error) { saveError = error; });
  EXPECT_EQ(saveError, kUnreachable);

  EXPECT_CALL(*service_, removeKoAccountTicketsWithCompletionHandler(_))
      .WillOnce([](const auto& completion) { completion(kUnreachable); });
  platform::OptionalError removeError;
  store_.removeKoTickets([&](const platform::OptionalError& error) { removeError = error; });
  EXPECT_EQ(removeError, kUnreachable);
}

}  // namespace
}  // namespace quillet
