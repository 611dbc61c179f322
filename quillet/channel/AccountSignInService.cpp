/*
 * Signs the agent in to an account through the account manager. It keeps the signed-in account in
 * memory, guarded by a mutex, and persists the account and its tickets through a ticket store.
 * Every sign-in, save and restore is posted to the service's own operation queue. A sign-in's
 * completion either turns the account error into a domain error or hands the tickets and account
 * to save. save stores them and then, on the queue again, sets the account and calls back. create
 * wraps the object in a shared pointer before restoring, as the lambdas rely on weak_from_this and
 * shared_from_this.
 */
#include "quillet/channel/AccountSignInService.h"

#include <utility>
#include <variant>

#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet::channel {
namespace {

using platform::accountcore::AccountError;
using platform::accountcore::AccountManager;
using platform::accountcore::AccountSerializingSignInResponse;

constexpr const char* kCaptchaIdKey = "captchaId";
constexpr const char* kCaptchaPictureUrlKey = "captchaPictureUrl";

// Captcha details are attached only for email sign-in, so a ticket sign-in with a captcha error
// still maps to kSignInFailed. The account error's own error is kept as the underlying one.
platform::Error signInError(const AccountError& failure, bool byTicket) {
  const bool captcha = !byTicket && failure.captcha();
  platform::Error error = HalcyraErrorDomain::make(captcha ? HalcyraErrorDomain::kCaptchaRequired
                                                           : HalcyraErrorDomain::kSignInFailed);
  error.underlying = std::make_shared<const platform::Error>(failure.nsError());
  if (captcha) {
    error.userInfo.emplace(kCaptchaIdKey, failure.captcha()->id);
    error.userInfo.emplace(kCaptchaPictureUrlKey, failure.captcha()->pictureUrl);
  }
  return error;
}

}  // namespace

std::shared_ptr<AccountSignInService> AccountSignInService::create(
    std::shared_ptr<AccountManager> accountManager, Headers accountHeaders,
    std::shared_ptr<TicketPersisting> persistingService, std::shared_ptr<platform::Logger> logger) {
  // The object is owned by a shared pointer before restoreAccount runs, so weak_from_this there
  // refers to this owner.
  std::shared_ptr<AccountSignInService> service(
      new AccountSignInService(std::move(accountManager), std::move(accountHeaders),
                               std::move(persistingService), std::move(logger)));
  service->restoreAccount();
  return service;
}

AccountSignInService::AccountSignInService(std::shared_ptr<AccountManager> accountManager,
                                           Headers accountHeaders,
                                           std::shared_ptr<TicketPersisting> persistingService,
                                           std::shared_ptr<platform::Logger> logger)
    : accountManager_(std::move(accountManager)),
      accountHeaders_(std::move(accountHeaders)),
      persistingService_(std::move(persistingService)),
      logger_(std::move(logger)),
      queue_(platform::OperationQueue::create(kQueueName)) {}

void AccountSignInService::restoreAccount() {
  // The capture is weak, so if the service is gone before the store answers, the result is
  // dropped. The loaded tickets are ignored, and only the account is restored.
  persistingService_->loadKoTickets(
      [weakSelf = weak_from_this()](const TicketPersisting::Tickets&, const AccountPointer& account,
                                    const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        // On a load error, no account is set.
        if (error) {
          self->logger_->error("Failed to load account from persistent storage: " +
                               error->fullDescription());
          return;
        }
        // Setting the account is posted to the queue, so it is ordered with sign-ins and saves
        // rather than done in the store's callback.
        self->queue_->addOperation([self, account] {
          // A null account pointer clears the account.
          self->setAccount(account ? std::optional(*account) : std::nullopt);
        });
      });
}

void AccountSignInService::signInWithAccountEmail(const std::string& email,
                                                  const std::string& password,
                                                  const std::optional<std::string>& captchaId,
                                                  const std::optional<std::string>& captchaText,
                                                  Completion completion) {
  // Uses the headers the service was created with.
  signInWithAccountEmail(email, password, captchaId, captchaText, accountHeaders_,
                         std::move(completion));
}

void AccountSignInService::signInWithAccountEmail(const std::string& email,
                                                  const std::string& password,
                                                  const std::optional<std::string>& captchaId,
                                                  const std::optional<std::string>& captchaText,
                                                  const Headers& headers, Completion completion) {
  // Everything is captured by value, because the operation runs after this call returns.
  queue_->addOperation([self = shared_from_this(), email, password, captchaId, captchaText, headers,
                        completion = std::move(completion)]() mutable {
    // byTicket is false, so a failure may carry the captcha id and picture URL.
    self->accountManager_->signIn(email, password, captchaId, captchaText, {kTicketType}, headers,
                                  self->signInCompletion(false, std::move(completion)));
  });
}

void AccountSignInService::signInWithAccountLoginTicket(const std::string& ticket,
                                                        Completion completion) {
  queue_->addOperation(
      [self = shared_from_this(), ticket, completion = std::move(completion)]() mutable {
        // The ticket is a credential: the line says only that a ticket sign-in started.
        self->logger_->info("Logging to account with a ticket");
        // byTicket is true, so a failure never carries captcha fields.
        self->accountManager_->signIn(ticket, std::nullopt, {kTicketType}, self->accountHeaders_,
                                      self->signInCompletion(true, std::move(completion)));
      });
}

AccountManager::Completion AccountSignInService::signInCompletion(bool byTicket,
                                                                  Completion completion) {
  // Holds a strong reference to the service until the manager answers. On success, store errors
  // are logged (logStoreError true) and also passed to completion.
  return [self = shared_from_this(), byTicket,
          completion = std::move(completion)](AccountManager::SignInResult result) mutable {
    if (const auto* failure = std::get_if<AccountError>(&result)) {
      self->logger_->error("Failed to login to account, error code " +
                           std::to_string(failure->code()) + " [" +
                           failure->localizedDescription() + "]");
      // A null completion is allowed; the error is then only logged.
      if (completion) completion(signInError(*failure, byTicket));
      return;
    }
    // Assumes the result holds the sign-in response whenever it is not an AccountError.
    auto& signedIn = std::get<AccountSerializingSignInResponse>(result);
    self->save(std::move(signedIn.tickets), std::move(signedIn.account), true,
               std::move(completion));
  };
}

void AccountSignInService::saveAccountLoginTickets(
    const std::vector<platform::accountcore::KoTicket>& tickets,
    const platform::accountcore::KoAccount& account, Completion completion) {
  // Copies the account into a new shared pointer and saves without logging store errors, which
  // reach the caller only through completion.
  save(tickets, std::make_shared<platform::accountcore::KoAccount>(account), false,
       std::move(completion));
}

void AccountSignInService::save(TicketPersisting::Tickets tickets, AccountPointer account,
                                bool logStoreError, Completion completion) {
  queue_->addOperation([self = shared_from_this(), tickets = std::move(tickets), account,
                        logStoreError, completion = std::move(completion)]() mutable {
    // Storing runs from the queue, so saves start in the order they were posted.
    self->persistingService_->saveKoTickets(
        tickets, account,
        [self, account, logStoreError,
         completion = std::move(completion)](const platform::OptionalError& error) mutable {
          // The store answers on the daemon connection's queue; the account changes only
          // in queue order.
          self->queue_->addOperation([self, account, logStoreError, error,
                                      completion = std::move(completion)] {
            // The in-memory account is replaced only when the store succeeded and an account was
            // given; a failed store leaves it unchanged.
            if (!error && account) self->setAccount(*account);
            if (error && logStoreError) {
              self->logger_->error("Failed to store account tickets: " + error->fullDescription());
            }
            if (completion) completion(error);
          });
        });
  });
}

std::optional<platform::accountcore::KoAccount> AccountSignInService::account() const {
  // Returns a copy taken under the lock.
  std::lock_guard lock(accountMutex_);
  return account_;
}

void AccountSignInService::setAccount(
    const std::optional<platform::accountcore::KoAccount>& account) {
  std::lock_guard lock(accountMutex_);
  account_ = account;
}

std::optional<std::string> AccountSignInService::accountPrimaryEmail() const {
  // Reads the email under the same lock as setAccount, so it never sees a half-replaced account.
  std::lock_guard lock(accountMutex_);
  if (!account_) return std::nullopt;
  return account_->primaryEmail();
}

platform::PropertyValue::Dictionary AccountSignInService::accountHeaders() const {
  // Each call builds a fresh dictionary from the stored headers.
  platform::PropertyValue::Dictionary headers;
  for (const auto& [name, value] : accountHeaders_) headers.emplace(name, value);
  return headers;
}

}  // namespace quillet::channel
