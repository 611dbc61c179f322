#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks/AccountCore/AccountBrand.h"
#include "platform/frameworks/AccountCore/AccountCaptchaMetadata.h"
#include "platform/frameworks/AccountCore/AccountSerializingSignInResponse.h"
#include "platform/frameworks/AccountCore/Date.h"
#include "platform/frameworks/AccountCore/KoAccount.h"

namespace platform::accountcore {

// How the account core turns its requests into the account service's wire bytes and
// the service's answers back into its own records. The core runs the exchanges itself
// and calls these from any thread. No operation throws: every failure is an absent
// result, and what that means to the user is the core's decision.
class AccountSerializing {
 public:
  using Bytes = std::string;

  virtual ~AccountSerializing() = default;

  // Sign-in by e-mail and password; the captcha answer goes along only when both of
  // its parts are given.
  virtual std::optional<Bytes> makeSignInRequest(
      const std::string& email, const std::string& password,
      const std::optional<std::string>& captchaId, const std::optional<std::string>& captchaText,
      const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const = 0;
  // Sign-in by a ticket the service issued earlier.
  virtual std::optional<Bytes> makeSignInRequest(
      const std::string& ticket, const std::optional<std::string>& ticketType,
      const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const = 0;
  // Sign-in by a Google identity token.
  virtual std::optional<Bytes> makeGoogleSignInRequest(
      const std::string& token, const std::string& name, const std::string& imageURL,
      const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const = 0;
  // Sign-in by a Facebook access token and its expiry.
  virtual std::optional<Bytes> makeFacebookSignInRequest(
      const std::string& token, Date expirationDate,
      const std::vector<std::string>& ticketTypesToGenerate, AccountBrand brand) const = 0;
  virtual std::optional<Bytes> makeSignUpRequest(const std::string& email,
                                                 const std::string& password,
                                                 const std::optional<std::string>& captchaId,
                                                 const std::optional<std::string>& captchaText,
                                                 AccountBrand brand) const = 0;
  virtual std::optional<Bytes> makeRevokeTicketRequest(const std::string& ticketValue) const = 0;

  virtual std::optional<AccountSerializingSignInResponse> parseSignInResponse(
      std::string_view data) const = 0;
  // Null when the answer is malformed or carries no account.
  virtual std::shared_ptr<KoAccount> parseSignUpResponse(std::string_view data) const = 0;
  virtual std::optional<AccountCaptchaMetadata> parseCaptchaResponse(
      std::string_view data) const = 0;
};

}  // namespace platform::accountcore
