/*
 * Builds platform errors tagged with the agent's domain string, a code and text.
 */
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {

platform::Error HalcyraErrorDomain::make(Code code, std::string description) {
  return platform::Error{kDomain, code, std::move(description)};
}

}  // namespace quillet
