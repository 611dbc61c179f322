#pragma once

#include <memory>

#include "quillet/contracts/StatusBarController.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"

namespace quillet {

// Turns the session's steps into what the user and the main application see. Every
// call returns at once; the effects follow one at a time on the transitions' own
// queue.
class VpnSessionManagerTransitions : public VpnSessionManagerStateChanged {
 public:
  virtual void setStatusBarController(std::shared_ptr<StatusBarController> controller) = 0;
  // After the kill switch was turned off: unless connected, withdraws the notice of a
  // disconnect under an active kill switch and shows the disconnected state again.
  virtual void disconnectedKillSwitchDisabledWithVpnSessionManager(
      VpnSessionManagerProtocol& sessionManager) = 0;
};

}  // namespace quillet
