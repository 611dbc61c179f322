/*
 * Builds AccountError values. Each has a kind and a user text, which falls back to a fixed
 * sentence for that kind when none is given. There is a captcha-carrying form, and a conversion to
 * the platform Error under kDomain with the kind's numeric code.
 */
#include "platform/frameworks/AccountCore/AccountError.h"

#include <utility>

namespace platform::accountcore {
namespace {

// The switch names every Kind. The trailing return covers an integer cast to Kind outside the
// enumerators.
const char* defaultDescription(AccountError::Kind kind) {
  switch (kind) {
    case AccountError::Kind::invalidCredentials:
      return "The e-mail address or the password is not correct.";
    case AccountError::Kind::captchaRequired:
      return "The account service asks for a captcha to be solved.";
    case AccountError::Kind::invalidTicket:
      return "The login ticket is not valid.";
    case AccountError::Kind::networkFailure:
      return "The account service could not be reached.";
    case AccountError::Kind::serviceFailure:
      return "The account service could not complete the request.";
    case AccountError::Kind::serviceNotConfigured:
      return "No account service is configured.";
  }
  return "The account service could not complete the request.";
}

}  // namespace

// An empty description is swapped for the kind's own text, so localizedDescription is never empty.
AccountError::AccountError(Kind kind, std::string description)
    : kind_(kind),
      description_(description.empty() ? defaultDescription(kind) : std::move(description)) {}

// The constructor supplies the default captcha text, then the captcha is attached; only this
// factory sets captcha_.
AccountError AccountError::captchaRequired(AccountCaptchaMetadata captcha) {
  AccountError error(Kind::captchaRequired);
  error.captcha_ = std::move(captcha);
  return error;
}

// For example, captchaRequired converts to code 2 in domain kDomain.
Error AccountError::nsError() const { return Error{kDomain, code(), description_}; }

}  // namespace platform::accountcore
