/*
 * Captures VYRTULNET_ROOT and HOME in the member initialisers, after directory_ exists and before
 * either is changed. It then points them, and the product's root override, at the new folder. The
 * destructor restores the override and the root variable, and restores HOME only if it was
 * changed.
 */
#include "platform/runtime/testing/TemporaryRoot.h"

#include <stdlib.h>

#include "platform/runtime/Paths.h"

namespace platform::testing {
namespace {

constexpr const char* kRootVariable = "VYRTULNET_ROOT";
constexpr const char* kHomeVariable = "HOME";

std::optional<std::string> variable(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void setVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TemporaryRoot::TemporaryRoot() : TemporaryRoot(Options{}) {}

TemporaryRoot::TemporaryRoot(Options options)
    : previousRootVariable_(variable(kRootVariable)),
      previousHomeVariable_(variable(kHomeVariable)) {
  if (options.withHome) {
    // Only the name is set; the folder itself is not made.
    home_ = directory_ / "home";
    setVariable(kHomeVariable, home_);
  }
  setVariable(kRootVariable, directory_.path());
  // The returned override is kept so the destructor can put it back.
  previousRoot_ = paths::detail::exchangeRootOverride(directory_.path());
}

TemporaryRoot::~TemporaryRoot() {
  paths::detail::exchangeRootOverride(previousRoot_);
  setVariable(kRootVariable, previousRootVariable_);
  if (!home_.empty()) setVariable(kHomeVariable, previousHomeVariable_);
}

std::string TemporaryRoot::resolve(std::string_view productPath) const {
  if (productPath.starts_with("~/")) {
    // Without a home of its own, a "~/" path resolves as the product resolves it.
    if (home_.empty()) return paths::resolve(productPath);
    return home_ + "/" + std::string(productPath.substr(2));
  }
  // "/etc/x" becomes the root folder plus "/etc/x"; a relative path comes back unchanged.
  if (productPath.starts_with('/')) return directory_.path() + std::string(productPath);
  return std::string(productPath);
}

}  // namespace platform::testing
