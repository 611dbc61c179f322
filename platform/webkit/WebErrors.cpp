/*
 * Builds a URL-loading error that records the failing URL under the standard user-info key.
 */
#include "platform/webkit/WebErrors.h"

namespace platform::webkit {

Error urlError(long code, std::string description, const std::string& url) {
  Error error{kUrlErrorDomain, code, std::move(description)};
  error.userInfo.emplace(Error::kFailingUrlStringKey, url);
  return error;
}

}  // namespace platform::webkit
