/*
 * Wraps a code and its description into a platform error under kDomain.
 */
#include "HalcyraError.h"

namespace quillet {

platform::Error HalcyraError::make(Code code, std::string description) {
  return platform::Error{kDomain, code, std::move(description)};
}

}  // namespace quillet
