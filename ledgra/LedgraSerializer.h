#pragma once

#include <memory>

#include "ledgra/LedgraExport.h"
#include "platform/frameworks/AccountCore/AccountSerializing.h"
#include "platform/runtime/Logger.h"

namespace ledgra {

// The account core's serializer: turns its sign-in, sign-up and ticket-revocation
// requests into the account service's messages and the service's answers into the
// core's account, ticket and captcha records. Keeps no state beyond its logger, so any
// number of threads may use one serializer at once.
class LEDGRA_EXPORT LedgraSerializer final : public platform::accountcore::AccountSerializing {
 public:
  // Without a logger the process-wide one of the moment is kept; a later change of
  // the process-wide logger does not reach this serializer.
  explicit LedgraSerializer(std::shared_ptr<platform::Logger> logger = nullptr);

  // Held for the account core's sake; nothing here writes to it.
  const std::shared_ptr<platform::Logger>& logger() const { return logger_; }

  // Each request answers nothing when `brand` names no brand of the service, and the
  // Facebook sign-in also when the expiry has no count of milliseconds that fits in
  // 64 bits (infinite, NaN or out of range).
  std::optional<Bytes> makeSignInRequest(const std::string& email, const std::string& password,
                                         const std::optional<std::string>& captchaId,
                                         const std::optional<std::string>& captchaText,
                                         const std::vector<std::string>& ticketTypesToGenerate,
                                         platform::accountcore::AccountBrand brand) const override;
  std::optional<Bytes> makeSignInRequest(const std::string& ticket,
                                         const std::optional<std::string>& ticketType,
                                         const std::vector<std::string>& ticketTypesToGenerate,
                                         platform::accountcore::AccountBrand brand) const override;
  std::optional<Bytes> makeGoogleSignInRequest(
      const std::string& token, const std::string& name, const std::string& imageURL,
      const std::vector<std::string>& ticketTypesToGenerate,
      platform::accountcore::AccountBrand brand) const override;
  std::optional<Bytes> makeFacebookSignInRequest(
      const std::string& token, platform::accountcore::Date expirationDate,
      const std::vector<std::string>& ticketTypesToGenerate,
      platform::accountcore::AccountBrand brand) const override;
  // The new account's locale is the user's current one at the time of the call.
  std::optional<Bytes> makeSignUpRequest(const std::string& email, const std::string& password,
                                         const std::optional<std::string>& captchaId,
                                         const std::optional<std::string>& captchaText,
                                         platform::accountcore::AccountBrand brand) const override;
  std::optional<Bytes> makeRevokeTicketRequest(const std::string& ticketValue) const override;

  // Each answers nothing for malformed bytes; the sign-in and sign-up answers also when
  // the service sent no account. Statuses in the answers are not read.
  std::optional<platform::accountcore::AccountSerializingSignInResponse> parseSignInResponse(
      std::string_view data) const override;
  std::shared_ptr<platform::accountcore::KoAccount> parseSignUpResponse(
      std::string_view data) const override;
  std::optional<platform::accountcore::AccountCaptchaMetadata> parseCaptchaResponse(
      std::string_view data) const override;

 private:
  std::shared_ptr<platform::Logger> logger_;
};

}  // namespace ledgra
