/*
 * Creates a watcher that registers with the platform's service-connection API and receives its
 * callbacks, through a weak pointer, on a serial queue of its own. Only status changes are passed
 * on to a weakly held delegate. create() stores the starting status and reports it once. Later
 * reports go through connectionCallBack, which compares each one with the stored status.
 */
#include "warrend/NetworkConnection.h"

#include "platform/runtime/SysLog.h"

namespace warrend {

std::shared_ptr<NetworkConnection> NetworkConnection::create(
    std::string serviceUUID, std::weak_ptr<NetworkConnectionDelegate> delegate) {
  std::shared_ptr<NetworkConnection> watcher(
      new NetworkConnection(std::move(serviceUUID), std::move(delegate)));
  const std::string service = watcher->serviceUUID();
  // The callback holds only a weak pointer, so a report that arrives after the watcher is gone is
  // dropped.
  std::weak_ptr<NetworkConnection> weakWatcher = watcher;
  watcher->connection_ =
      platform::netconfig::ServiceConnection::create(service, [weakWatcher](std::int32_t status) {
        if (const auto strong = weakWatcher.lock()) strong->connectionCallBack(status);
      });
  if (!watcher->connection_) {
    platform::syslogf(LOG_ERR, "Failed to create connection reference to service UUID %s",
                      service.c_str());
    return nullptr;
  }
  watcher->queue_ = platform::DispatchQueue::create("networkConnection." + service);
  if (const auto error = watcher->connection_->setDispatchQueue(watcher->queue_)) {
    platform::syslogf(LOG_ERR, "Failed to watch %s network service: %ld", service.c_str(),
                      error->code);
    return nullptr;
  }
  // The starting status is reported even when it is -1, so the delegate of a watcher that was
  // created gets one report before create() returns.
  const std::int32_t current = watcher->connection_->status();
  watcher->setStatus(current);
  watcher->report(current);
  return watcher;
}

NetworkConnection::NetworkConnection(std::string serviceUUID,
                                     std::weak_ptr<NetworkConnectionDelegate> delegate)
    : serviceUUID_(std::move(serviceUUID)), delegate_(std::move(delegate)) {}

NetworkConnection::~NetworkConnection() {
  // Detaching the queue first stops further callbacks before the connection object is destroyed.
  if (connection_) connection_->setDispatchQueue(nullptr);
  connection_.reset();
}

std::string NetworkConnection::serviceUUID() const {
  std::lock_guard lock(mutex_);
  return serviceUUID_;
}

void NetworkConnection::setServiceUUID(std::string serviceUUID) {
  std::lock_guard lock(mutex_);
  serviceUUID_ = std::move(serviceUUID);
}

std::shared_ptr<NetworkConnectionDelegate> NetworkConnection::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void NetworkConnection::setDelegate(std::weak_ptr<NetworkConnectionDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void NetworkConnection::connectionCallBack(std::int32_t status) {
  // Without a service identifier every report counts as -1. For example, status 2 becomes -1, and
  // if -1 is already stored, nothing is reported.
  const std::int32_t reported = serviceUUID().empty() ? -1 : status;
  if (reported == this->status()) return;
  setStatus(reported);
  report(reported);
}

void NetworkConnection::report(std::int32_t status) {
  if (const auto target = delegate()) target->networkConnectionStatusChanged(status);
}

}  // namespace warrend
