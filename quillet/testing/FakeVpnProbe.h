#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnProbe.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Records the failed connects reported to the probe.
class FakeVpnProbe final : public VpnProbe {
 public:
  explicit FakeVpnProbe(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void connectionFailedWithCorrelationId(const std::string& correlationId) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
