#include "Error.h"

#include "Errno.h"

namespace platform {

Error Error::posix(int errorNumber) {
  return Error{kPosixDomain, errorNumber, errnoText(errorNumber), nullptr};
}

std::string Error::fullDescription() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (!description.empty()) text += " \"" + description + "\"";
  PropertyValue::Dictionary shown = userInfo;
  if (underlying) shown.insert_or_assign(kUnderlyingErrorKey, underlying->fullDescription());
  if (!shown.empty()) text += " UserInfo=" + PropertyValue(std::move(shown)).description();
  return text;
}

bool Error::operator==(const Error& other) const {
  const bool sameUnderlying = (!underlying && !other.underlying) ||
                              (underlying && other.underlying && *underlying == *other.underlying);
  return domain == other.domain && code == other.code && description == other.description &&
         sameUnderlying && userInfo == other.userInfo;
}

}  // namespace platform
