/*
 * Builds POSIX-domain errors from errno values, and renders and compares errors. posixCall stores
 * the failing call under kFailedCallKey, and failedCall reads it back from there. fullDescription
 * calls itself on the underlying error to build nested text.
 */
#include "platform/runtime/Error.h"

#include "platform/runtime/Errno.h"

namespace platform {

Error Error::posix(int errorNumber) {
  return Error{kPosixDomain, errorNumber, errnoText(errorNumber), nullptr};
}

Error Error::posixCall(std::string_view call, int errorNumber) {
  Error error{kPosixDomain, errorNumber, std::string(call) + "() failed: " + errnoText(errorNumber),
              nullptr};
  error.userInfo.emplace(kFailedCallKey, std::string(call));
  return error;
}

std::string failedCall(const Error& error) {
  const PropertyValue* call = nullptr;
  if (const auto found = error.userInfo.find(Error::kFailedCallKey);
      found != error.userInfo.end()) {
    call = &found->second;
  }
  // Both a missing key and a value that is not a string give an empty name.
  const std::string* text = call ? call->asString() : nullptr;
  return text ? *text : std::string();
}

std::string Error::fullDescription() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (!description.empty()) text += " \"" + description + "\"";
  // Works on a copy so the underlying error can appear under kUnderlyingErrorKey without changing
  // userInfo; insert_or_assign replaces any entry already stored under that key.
  PropertyValue::Dictionary shown = userInfo;
  if (underlying) shown.insert_or_assign(kUnderlyingErrorKey, underlying->fullDescription());
  if (!shown.empty()) text += " UserInfo=" + PropertyValue(std::move(shown)).description();
  return text;
}

bool Error::operator==(const Error& other) const {
  // Two null underlying errors are equal; one null and one set are not.
  const bool sameUnderlying = (!underlying && !other.underlying) ||
                              (underlying && other.underlying && *underlying == *other.underlying);
  return domain == other.domain && code == other.code && description == other.description &&
         sameUnderlying && userInfo == other.userInfo;
}

}  // namespace platform
