/*
 * Declares a recording fake that inherits state-change recording from RecordingStateChanged and
 * adds the two transition calls. Those calls only record their names and act on nothing else. The
 * queue may be left null.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnSessionManagerTransitions.h"
#include "quillet/testing/RecordingStateChanged.h"

namespace quillet::testing {

// Recording session transitions: records every step and call.
class FakeVpnSessionManagerTransitions final
    : public RecordingStateChanged<VpnSessionManagerTransitions> {
 public:
  explicit FakeVpnSessionManagerTransitions(
      std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void setStatusBarController(std::shared_ptr<StatusBarController> controller) override;
  void disconnectedKillSwitchDisabledWithVpnSessionManager(
      VpnSessionManagerProtocol& sessionManager) override;
};

}  // namespace quillet::testing
