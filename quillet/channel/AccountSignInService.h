#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/AccountCore/AccountManager.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "quillet/channel/TicketPersisting.h"
#include "quillet/contracts/AccountSignInService.h"

namespace quillet::channel {

// Signs the user in through the account manager, stores the account and its new
// tickets with the daemon (TicketPersisting) and only then makes the account the
// signed-in one; at start it restores the account the daemon keeps.
//
// Sign-ins, saves and the steps after a save run one at a time on the serial queue
// "AccountSignInService". A failed sign-in completes on the account manager's thread;
// everything else completes on that queue. Login tickets are secrets: no log line
// carries one.
class AccountSignInService final : public quillet::AccountSignInService,
                                   public std::enable_shared_from_this<AccountSignInService> {
 public:
  static constexpr const char* kQueueName = "AccountSignInService";
  // The one ticket kind every sign-in asks the account service to issue.
  static constexpr const char* kTicketType = "login";

  // Starts restoring the stored account.
  static std::shared_ptr<AccountSignInService> create(
      std::shared_ptr<platform::accountcore::AccountManager> accountManager, Headers accountHeaders,
      std::shared_ptr<TicketPersisting> persistingService,
      std::shared_ptr<platform::Logger> logger);

  AccountSignInService(const AccountSignInService&) = delete;
  AccountSignInService& operator=(const AccountSignInService&) = delete;

  void signInWithAccountEmail(const std::string& email, const std::string& password,
                              const std::optional<std::string>& captchaId,
                              const std::optional<std::string>& captchaText,
                              Completion completion) override;
  void signInWithAccountEmail(const std::string& email, const std::string& password,
                              const std::optional<std::string>& captchaId,
                              const std::optional<std::string>& captchaText, const Headers& headers,
                              Completion completion) override;
  void signInWithAccountLoginTicket(const std::string& ticket, Completion completion) override;
  void saveAccountLoginTickets(const std::vector<platform::accountcore::KoTicket>& tickets,
                               const platform::accountcore::KoAccount& account,
                               Completion completion) override;

  std::optional<platform::accountcore::KoAccount> account() const override;
  void setAccount(const std::optional<platform::accountcore::KoAccount>& account) override;
  std::optional<std::string> accountPrimaryEmail() const override;
  platform::PropertyValue::Dictionary accountHeaders() const override;
  const std::shared_ptr<platform::accountcore::AccountManager>& accountManager() const {
    return accountManager_;
  }

  platform::OperationQueue& queue() override { return *queue_; }

 private:
  using AccountPointer = TicketPersisting::AccountPointer;

  AccountSignInService(std::shared_ptr<platform::accountcore::AccountManager> accountManager,
                       Headers accountHeaders, std::shared_ptr<TicketPersisting> persistingService,
                       std::shared_ptr<platform::Logger> logger);

  void restoreAccount();
  // What the account manager answered; `byTicket` turns a captcha demand into a plain
  // failure, since a ticket sign-in cannot show one.
  platform::accountcore::AccountManager::Completion signInCompletion(bool byTicket,
                                                                     Completion completion);
  // Queues the save and the step after it; `logStoreError` writes a failed save.
  void save(TicketPersisting::Tickets tickets, AccountPointer account, bool logStoreError,
            Completion completion);

  const std::shared_ptr<platform::accountcore::AccountManager> accountManager_;
  const Headers accountHeaders_;
  const std::shared_ptr<TicketPersisting> persistingService_;
  const std::shared_ptr<platform::Logger> logger_;
  const std::shared_ptr<platform::OperationQueue> queue_;

  // Read from any thread (XPC requests, telemetry).
  mutable std::mutex accountMutex_;
  std::optional<platform::accountcore::KoAccount> account_;
};

}  // namespace quillet::channel
