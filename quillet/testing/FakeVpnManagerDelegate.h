#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnManagerDelegate.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Records the status changes it is told of.
class FakeVpnManagerDelegate final : public VpnManagerDelegate {
 public:
  explicit FakeVpnManagerDelegate(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
