#include "platform/netconfig/ServiceConnection.h"

#include <filesystem>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"

namespace platform::netconfig {

std::unique_ptr<ServiceConnection> ServiceConnection::create(std::string serviceId,
                                                             Callback callback) {
  if (!ConnectionStatusStore::isValidServiceId(serviceId) || !callback) return nullptr;
  return std::unique_ptr<ServiceConnection>(
      new ServiceConnection(std::move(serviceId), std::move(callback)));
}

ServiceConnection::ServiceConnection(std::string serviceId, Callback callback)
    : serviceId_(std::move(serviceId)), callback_(std::move(callback)) {}

ServiceConnection::~ServiceConnection() { stopDelivery(); }

std::int32_t ServiceConnection::status() const { return ConnectionStatusStore::read(serviceId_); }

namespace {

Error noService() {
  return Error{ServiceConnection::kErrorDomain, ServiceConnection::kNoServiceCode,
               "Network service for connection not available"};
}

}  // namespace

OptionalError ServiceConnection::start(bool /*linger*/) {
  const std::int32_t current = status();
  if (current == kConnectionInvalid) return noService();
  if (current == kConnectionConnected || current == kConnectionConnecting) return std::nullopt;
  if (auto error = ConnectionStatusStore::write(serviceId_, kConnectionConnecting)) return error;
  return ConnectionStatusStore::write(serviceId_, kConnectionConnected);
}

OptionalError ServiceConnection::stop(bool /*force*/) {
  const std::int32_t current = status();
  if (current == kConnectionInvalid) return noService();
  if (current == kConnectionDisconnected) return std::nullopt;
  if (auto error = ConnectionStatusStore::write(serviceId_, kConnectionDisconnecting)) {
    return error;
  }
  return ConnectionStatusStore::write(serviceId_, kConnectionDisconnected);
}

void ServiceConnection::stopDelivery() {
  if (delivery_) {
    // Waits for a callback running on another thread; from the callback itself the
    // lock is ours already.
    std::lock_guard lock(delivery_->mutex);
    delivery_->active = false;
  }
  delivery_.reset();
  watcher_.reset();
}

OptionalError ServiceConnection::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
  stopDelivery();
  if (!queue) return std::nullopt;

  auto delivery = std::make_shared<Delivery>();
  delivery->lastSeen = status();
  delivery->callback = callback_;
  const std::string statusFolder = ConnectionStatusStore::folder();
  const std::filesystem::path inForce = Preferences::inForcePath();
  const std::string inForceFolder = inForce.parent_path().string();
  const std::string inForceName = inForce.filename().string();

  auto handler = [=, serviceId = serviceId_](const std::string& folder, const std::string& name) {
    const bool concerned = name.empty() || (folder == statusFolder && name == serviceId) ||
                           (folder == inForceFolder && name == inForceName);
    if (!concerned) return;
    queue->async([delivery, serviceId] {
      std::lock_guard lock(delivery->mutex);
      if (!delivery->active) return;
      const std::int32_t current = ConnectionStatusStore::read(serviceId);
      if (current == delivery->lastSeen) return;
      delivery->lastSeen = current;
      delivery->callback(current);
    });
  };
  auto watcher = FolderWatcher::create({statusFolder, inForceFolder}, std::move(handler));
  if (!watcher) return watcher.error();
  watcher_ = watcher.take();
  delivery_ = std::move(delivery);
  return std::nullopt;
}

}  // namespace platform::netconfig
