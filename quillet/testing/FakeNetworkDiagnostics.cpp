/*
 * Implements recording network diagnostics. Both operations log their call and hand their
 * completion to a separate ScriptedCompletion, so the test decides when each one finishes and with
 * what.
 */
#include "quillet/testing/FakeNetworkDiagnostics.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeNetworkDiagnostics::FakeNetworkDiagnostics(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// The container is ignored and only pid and trigger are logged, so tests can check those two but
// not which container was passed.
void FakeNetworkDiagnostics::networkDiagnosticsWithServiceContainer(ServiceContainer& /*container*/,
                                                                    std::int32_t pid,
                                                                    std::int32_t trigger,
                                                                    ResultCompletion completion) {
  recorder.record("networkDiagnosticsWithServiceContainer",
                  {recordedValue(pid), recordedValue(trigger)});
  networkDiagnosticsWithServiceContainerAnswer.handle(std::move(completion));
}

void FakeNetworkDiagnostics::networkDiagnosticsCancelWithServiceContainer(
    ServiceContainer& /*container*/, Completion completion) {
  recorder.record("networkDiagnosticsCancelWithServiceContainer");
  networkDiagnosticsCancelWithServiceContainerAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
