#include "bellwick/ServiceDelegate.h"

#include <utility>

#include "bellwick/Bellwick.h"

namespace bellwick {

ServiceDelegate::ServiceDelegate(
    quillet::PeerApproval approval,
    std::shared_ptr<platform::usernotifications::UserNotificationCenter> center,
    std::shared_ptr<platform::Clock> clock)
    : approval_(std::move(approval)), center_(std::move(center)), clock_(std::move(clock)) {}

bool ServiceDelegate::shouldAcceptNewConnection(
    const std::shared_ptr<platform::xpc::Connection>& connection) {
  // The listener logs each refusal, and keeps the lines few when a peer churns.
  if (approval_.kindOf(connection->peer()) != quillet::PeerApproval::Kind::mainApplication) {
    return false;
  }
  connection->setExportedObject(Bellwick::create(connection, center_, clock_)->exportedObject());
  connection->resume();
  return true;
}

}  // namespace bellwick
