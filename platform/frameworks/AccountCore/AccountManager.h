#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/frameworks/AccountCore/AccountError.h"
#include "platform/frameworks/AccountCore/AccountSerializingSignInResponse.h"

namespace platform::accountcore {

// Signs users in to the account service. Each completion runs once, on the manager's
// own thread, with the signed-in account and its new tickets or with the reason for
// the failure.
class AccountManager {
 public:
  using Headers = std::map<std::string, std::string>;
  using SignInResult = std::variant<AccountSerializingSignInResponse, AccountError>;
  using Completion = std::function<void(SignInResult result)>;

  virtual ~AccountManager() = default;

  // The captcha answer goes along only when both of its parts are given.
  virtual void signIn(const std::string& email, const std::string& password,
                      const std::optional<std::string>& captchaId,
                      const std::optional<std::string>& captchaText,
                      const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
                      Completion completion) = 0;
  // By a ticket the service issued earlier.
  virtual void signIn(const std::string& ticket, const std::optional<std::string>& ticketType,
                      const std::vector<std::string>& ticketTypesToGenerate, const Headers& headers,
                      Completion completion) = 0;
};

}  // namespace platform::accountcore
