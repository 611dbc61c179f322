#pragma once

#include <memory>
#include <optional>

#include "platform/frameworks/NetworkDiagnostics/Diagnostics.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/NetworkDiagnostics.h"

namespace quillet::network {

// Runs the network diagnostics the remote configuration describes for the main
// application: periodic progress to the asking process, a final report to every
// main-application connection, the encoded result back to the caller and as telemetry.
// A change of the VPN's connecting or connected state cancels the tests.
class NetworkDiagnostics final : public quillet::NetworkDiagnostics {
 public:
  // Seconds between progress reports: about 26 a second.
  static constexpr double kProgressInterval = 1.0 / 26.0;
  static constexpr double kTimeLimitSeconds = 300.0;
  static constexpr double kNotificationWaitSeconds = 30.0;

  // `mainQueue` is the main operation queue: requests, the progress timer and cancels
  // run there.
  NetworkDiagnostics(std::shared_ptr<platform::netdiag::Diagnostics> diagnostics,
                     std::shared_ptr<platform::DispatchQueue> mainQueue,
                     std::shared_ptr<platform::Logger> logger);

  void networkDiagnosticsWithServiceContainer(ServiceContainer& container, std::int32_t pid,
                                              std::int32_t trigger,
                                              ResultCompletion completion) override;
  void networkDiagnosticsCancelWithServiceContainer(ServiceContainer& container,
                                                    Completion completion) override;

  // The dictionary networkDiagnosticsProgress: carries for `progress`.
  static platform::PropertyValue::Dictionary progressDictionary(
      const platform::netdiag::DiagnosticsProgress& progress);
  // The result encoding a "masking" text stands for; nothing for texts outside the table.
  static std::optional<std::int32_t> encodingForMasking(const std::string& masking);

 private:
  class Run;

  void start(ServiceContainer& container, std::int32_t pid, std::int32_t trigger,
             ResultCompletion completion);

  const std::shared_ptr<platform::netdiag::Diagnostics> diagnostics_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::Logger> logger_;
};

}  // namespace quillet::network
