#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/PropertyValue.h"

namespace platform {

// A failure as a value: completions receive their results and then
// std::optional<Error>.
struct Error {
  static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
  // User-information keys with a meaning of their own: the address a request failed
  // on, and the key under which an underlying error is shown in descriptions.
  static constexpr const char* kFailingUrlStringKey = "NSErrorFailingURLStringKey";
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
  // The system call whose failure an error from posixCall() reports.
  static constexpr const char* kFailedCallKey = "FailedSystemCall";

  std::string domain;
  long code = 0;
  // The localized description; empty when the error has none.
  std::string description{};
  std::shared_ptr<const Error> underlying{};
  PropertyValue::Dictionary userInfo{};

  // An error in the POSIX domain for an errno value, described by the system's text.
  static Error posix(int errorNumber);
  // An error in the POSIX domain for a failed system call, described as
  // "<call>() failed: <system text>" (e.g. "bind() failed: Address already in use"),
  // so that callers keep logging the step and the errno (code) of their own texts.
  static Error posixCall(std::string_view call, int errorNumber);

  // The full text for logs: domain, code, description, user information and the
  // underlying error, e.g.
  //   Error Domain=D Code=9013 "Service disconnected" UserInfo={key = value}
  // Parts that are empty are left out.
  std::string fullDescription() const;

  bool operator==(const Error& other) const;
  // Whether this is the POSIX error `errorNumber` (ENOENT, say).
  bool isPosix(long errorNumber) const { return domain == kPosixDomain && code == errorNumber; }
};

using OptionalError = std::optional<Error>;

// The system call an error from Error::posixCall() names ("bind"); empty for others.
std::string failedCall(const Error& error);

}  // namespace platform
