/*
 * Describes a copy of the error with two user-info keys erased, so the caller's error keeps them.
 */
#include "quillet/core/ShortDescription.h"

namespace quillet {

std::string shortDescription(const platform::Error& error) {
  platform::Error reduced{error.domain, error.code, error.description};
  reduced.userInfo = error.userInfo;
  reduced.userInfo.erase(platform::Error::kFailingUrlStringKey);
  reduced.userInfo.erase(platform::Error::kUnderlyingErrorKey);
  return reduced.fullDescription();
}

}  // namespace quillet
