#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

class ServiceContainer;

// The network diagnostics run that the main application asks for.
class NetworkDiagnostics {
 public:
  using ResultCompletion = std::function<void(const std::optional<std::string>& result)>;
  using Completion = std::function<void(const platform::OptionalError& error)>;

  virtual ~NetworkDiagnostics() = default;

  // Runs on the main operation queue and sends its progress to the process `pid` as
  // networkDiagnosticsProgress {"progress", "step"}; completes once the deliveries
  // went out (at most 30 s later).
  virtual void networkDiagnosticsWithServiceContainer(ServiceContainer& container, std::int32_t pid,
                                                      std::int32_t trigger,
                                                      ResultCompletion completion) = 0;
  virtual void networkDiagnosticsCancelWithServiceContainer(ServiceContainer& container,
                                                            Completion completion) = 0;
};

}  // namespace quillet
