#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/ConnectionRulesDelegate.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Records what the connection rules ask of the application.
class FakeConnectionRulesDelegate final : public ConnectionRulesDelegate {
 public:
  explicit FakeConnectionRulesDelegate(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void openPreferences() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
