#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/CorrelationId.h"
#include "quillet/contracts/IdentityProviding.h"

namespace quillet::telemetry {

// Correlation ids "<installation id>-<n>", with n kept in the suite settings so that it
// keeps growing across restarts.
class CorrelationId final : public quillet::CorrelationId {
 public:
  static constexpr const char* kEventNumberKey = "pemmitCorrelationIdEventNumber";

  CorrelationId(std::shared_ptr<IdentityProviding> identity,
                std::shared_ptr<platform::UserDefaults> defaults);

  std::string generate() override;

 private:
  const std::shared_ptr<IdentityProviding> identity_;
  const std::shared_ptr<platform::UserDefaults> defaults_;
  // Read, increment and store are one step, so no two callers get the same number.
  std::mutex mutex_;
};

}  // namespace quillet::telemetry
