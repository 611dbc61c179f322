#pragma once

#include <optional>
#include <string>

#include "platform/frameworks/AccountCore/AccountCaptchaMetadata.h"
#include "platform/runtime/Error.h"

namespace platform::accountcore {

// Why the account service did not sign a user in. A captcha demand carries the captcha
// to solve; every failure has a text for the user and a platform error form.
class AccountError {
 public:
  static constexpr const char* kDomain = "AccountCore.AccountError";

  // The raw values are the codes the errors carry.
  enum class Kind : int {
    invalidCredentials = 1,
    captchaRequired = 2,
    invalidTicket = 3,
    networkFailure = 4,
    serviceFailure = 5,
    serviceNotConfigured = 6,
  };

  // `description` empty: the kind's own text.
  explicit AccountError(Kind kind, std::string description = {});
  static AccountError captchaRequired(AccountCaptchaMetadata captcha);

  Kind kind() const { return kind_; }
  int code() const { return static_cast<int>(kind_); }
  const std::string& localizedDescription() const { return description_; }
  // Only for captchaRequired.
  const std::optional<AccountCaptchaMetadata>& captcha() const { return captcha_; }
  // Domain kDomain, code(), localizedDescription().
  Error nsError() const;

  bool operator==(const AccountError& other) const = default;

 private:
  Kind kind_;
  std::string description_;
  std::optional<AccountCaptchaMetadata> captcha_;
};

}  // namespace platform::accountcore
