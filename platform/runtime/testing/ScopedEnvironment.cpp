/*
 * Saves the variable's value at construction and restores it at destruction, unsetting it if it
 * had none.
 */
#include "platform/runtime/testing/ScopedEnvironment.h"

#include <stdlib.h>

namespace platform::testing {
namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // previous_ stays empty for an unset variable, so the destructor unsets it rather than setting
  // it to an empty string.
  if (const char* current = ::getenv(name_.c_str())) previous_ = current;
  assign(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { assign(name_, previous_); }

}  // namespace platform::testing
