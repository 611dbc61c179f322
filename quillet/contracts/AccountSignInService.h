#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

// Signs the user in to the account service and keeps the signed-in account.
//
// A sign-in completes with an error or none: a success on queue(), a failure on the
// account service's thread.
class AccountSignInService {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using Headers = std::map<std::string, std::string>;

  virtual ~AccountSignInService() = default;

  virtual void signInWithAccountEmail(const std::string& email, const std::string& password,
                                      const std::optional<std::string>& captchaId,
                                      const std::optional<std::string>& captchaText,
                                      Completion completion) = 0;
  // The same with extra request headers.
  virtual void signInWithAccountEmail(const std::string& email, const std::string& password,
                                      const std::optional<std::string>& captchaId,
                                      const std::optional<std::string>& captchaText,
                                      const Headers& headers, Completion completion) = 0;
  virtual void signInWithAccountLoginTicket(const std::string& ticket, Completion completion) = 0;
  virtual void saveAccountLoginTickets(const std::vector<platform::accountcore::KoTicket>& tickets,
                                       const platform::accountcore::KoAccount& account,
                                       Completion completion) = 0;

  virtual std::optional<platform::accountcore::KoAccount> account() const = 0;
  virtual void setAccount(const std::optional<platform::accountcore::KoAccount>& account) = 0;
  // Nothing when no account is signed in.
  virtual std::optional<std::string> accountPrimaryEmail() const = 0;
  virtual platform::PropertyValue::Dictionary accountHeaders() const = 0;

  // Serial; others may queue work that must follow the account's own.
  virtual platform::OperationQueue& queue() = 0;
};

}  // namespace quillet
