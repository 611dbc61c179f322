#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PropertyValue.h"

namespace platform {

// A failure as a value: completions receive their results and then
// std::optional<Error>.
struct Error {
  static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
  // User-information keys with a meaning of their own: the address a request failed
  // on, and the key under which an underlying error is shown in descriptions.
  static constexpr const char* kFailingUrlStringKey = "NSErrorFailingURLStringKey";
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

  std::string domain;
  long code = 0;
  // The localized description; empty when the error has none.
  std::string description{};
  std::shared_ptr<const Error> underlying{};
  PropertyValue::Dictionary userInfo{};

  // An error in the POSIX domain for an errno value, described by the system's text.
  static Error posix(int errorNumber);

  // The full text for logs: domain, code, description, user information and the
  // underlying error, e.g.
  //   Error Domain=D Code=9013 "Service disconnected" UserInfo={key = value}
  // Parts that are empty are left out.
  std::string fullDescription() const;

  bool operator==(const Error& other) const;
};

using OptionalError = std::optional<Error>;

}  // namespace platform
