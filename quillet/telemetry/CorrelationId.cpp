/*
 * Hands out ids made of the installation identifier and a counter kept in user defaults, which is
 * incremented under the mutex on every call.
 */
#include "quillet/telemetry/CorrelationId.h"

#include <utility>

namespace quillet::telemetry {

CorrelationId::CorrelationId(std::shared_ptr<IdentityProviding> identity,
                             std::shared_ptr<platform::UserDefaults> defaults)
    : identity_(std::move(identity)), defaults_(std::move(defaults)) {}

std::string CorrelationId::generate() {
  std::int64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // A missing key counts as 0, so the first id ends in "-1". A stored 41 gives 42, which is
    // saved before the id is built.
    number = defaults_->integerForKey(kEventNumberKey).value_or(0) + 1;
    defaults_->setObject(platform::PropertyValue(number), kEventNumberKey);
  }
  return identity_->installationIdentifier().uuidString() + "-" + std::to_string(number);
}

}  // namespace quillet::telemetry
