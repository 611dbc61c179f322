/*
 * Looks up a named action and runs it. An unknown name becomes a POSIX ENOSYS error. Argument
 * mismatches are reported by the stored invoker as EINVAL errors built by mismatch.
 */
#include "quillet/core/ActionRegistry.h"

#include <cerrno>

namespace quillet {

bool ActionRegistry::respondsToSelector(std::string_view selector) const {
  return actions_.find(selector) != actions_.end();
}

platform::OptionalError ActionRegistry::performSelector(std::string_view selector,
                                                        const Arguments& arguments) const {
  const auto found = actions_.find(selector);
  if (found == actions_.end()) {
    return platform::Error{platform::Error::kPosixDomain, ENOSYS,
                           "no action named '" + std::string(selector) + "'"};
  }
  // The invoker receives the selector so that its own errors can name the action.
  return found->second(selector, arguments);
}

platform::Error ActionRegistry::mismatch(std::string_view selector, const std::string& what) {
  return platform::Error{platform::Error::kPosixDomain, EINVAL,
                         "action '" + std::string(selector) + "' " + what};
}

}  // namespace quillet
