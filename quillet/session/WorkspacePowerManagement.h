#pragma once

#include <memory>

#include "platform/runtime/Logger.h"
#include "platform/runtime/NotificationCenter.h"
#include "quillet/contracts/PowerManagement.h"
#include "quillet/core/Observable.h"

namespace quillet {

// Turns the workspace's will-sleep and did-wake notifications into the `sleeping` flag.
// Only a change of state is announced: a repeated announcement is silent, so observers
// never see the same transition twice. The handlers run where the centre delivers (the
// main thread) and call the observers there.
class WorkspacePowerManagement final : public PowerManagement {
 public:
  WorkspacePowerManagement(std::shared_ptr<platform::Logger> logger,
                           platform::NotificationCenter& workspaceCenter =
                               platform::NotificationCenter::workspaceCenter());
  WorkspacePowerManagement(const WorkspacePowerManagement&) = delete;
  WorkspacePowerManagement& operator=(const WorkspacePowerManagement&) = delete;

  Observable<bool>& sleeping() override { return sleeping_; }

  void receiveSleepNote(const platform::Notification& notification);
  void receiveWakeNote(const platform::Notification& notification);

 private:
  Observable<bool> sleeping_{false};
  const std::shared_ptr<platform::Logger> logger_;
  // Declared last so they are cancelled before the flag and the logger go.
  platform::NotificationCenter::Registration sleepRegistration_;
  platform::NotificationCenter::Registration wakeRegistration_;
};

}  // namespace quillet
