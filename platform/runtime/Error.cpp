#include "Error.h"

#include "Errno.h"

namespace platform {

Error Error::posix(int errorNumber) {
  return Error{kPosixDomain, errorNumber, errnoText(errorNumber), nullptr};
}

bool Error::operator==(const Error& other) const {
  const bool sameUnderlying = (!underlying && !other.underlying) ||
                              (underlying && other.underlying && *underlying == *other.underlying);
  return domain == other.domain && code == other.code && description == other.description &&
         sameUnderlying;
}

}  // namespace platform
