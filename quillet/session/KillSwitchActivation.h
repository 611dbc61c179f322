#pragma once

#include <memory>

#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/core/AgentLog.h"

namespace quillet::session {

// A connect, asked or found already up, blocks traffic outside the VPN when the user
// enabled the kill switch: it activates the switch unless it is active already.
inline void activateKillSwitchIfEnabled(const std::shared_ptr<KillSwitchProtocol>& killSwitch) {
  // The switch keeps its completion until the daemon answers: a strong reference there
  // would keep the switch for ever.
  killSwitch->state([weakSwitch = std::weak_ptr<KillSwitchProtocol>(killSwitch)](
                        bool enabled, bool active, bool, const platform::OptionalError&) {
    const auto strongSwitch = weakSwitch.lock();
    if (!strongSwitch || !enabled || active) return;
    AgentLogInfo("Activating Kill Switch");
    strongSwitch->setWithActive(true, [](const platform::OptionalError&) {});
  });
}

}  // namespace quillet::session
