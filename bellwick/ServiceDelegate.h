#pragma once

#include <memory>

#include "platform/runtime/Clock.h"
#include "platform/usernotifications/UserNotificationCenter.h"
#include "platform/xpc/ListenerDelegate.h"
#include "quillet/xpc/PeerApproval.h"

namespace bellwick {

// Equips each connection the service accepts with its own Bellwick. Only the installed
// main application is served: the listener lets in only this user's processes, and this
// delegate only the one that runs the main application's executable.
class ServiceDelegate final : public platform::xpc::ListenerDelegate {
 public:
  ServiceDelegate(quillet::PeerApproval approval,
                  std::shared_ptr<platform::usernotifications::UserNotificationCenter> center,
                  std::shared_ptr<platform::Clock> clock);

  bool shouldAcceptNewConnection(
      const std::shared_ptr<platform::xpc::Connection>& connection) override;

 private:
  const quillet::PeerApproval approval_;
  const std::shared_ptr<platform::usernotifications::UserNotificationCenter> center_;
  const std::shared_ptr<platform::Clock> clock_;
};

}  // namespace bellwick
