#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/NetworkDiagnostics.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording network diagnostics. Records every call in `recorder`; completions wait for the test
// (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread.
class FakeNetworkDiagnostics final : public NetworkDiagnostics {
 public:
  explicit FakeNetworkDiagnostics(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void networkDiagnosticsWithServiceContainer(ServiceContainer& container, std::int32_t pid,
                                              std::int32_t trigger,
                                              ResultCompletion completion) override;
  void networkDiagnosticsCancelWithServiceContainer(ServiceContainer& container,
                                                    Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<ResultCompletion> networkDiagnosticsWithServiceContainerAnswer{recorder};
  ScriptedCompletion<Completion> networkDiagnosticsCancelWithServiceContainerAnswer{recorder};
};

}  // namespace quillet::testing
