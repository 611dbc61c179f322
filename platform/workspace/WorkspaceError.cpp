/*
 * Builds an Error in the workspace domain, keeping any underlying error behind a shared pointer as
 * its cause.
 */
#include "platform/workspace/WorkspaceError.h"

#include <memory>

namespace platform {

Error WorkspaceError::make(Code code, std::string description, OptionalError underlying) {
  Error error{kDomain, code, std::move(description)};
  if (underlying) error.underlying = std::make_shared<const Error>(std::move(*underlying));
  return error;
}

}  // namespace platform
