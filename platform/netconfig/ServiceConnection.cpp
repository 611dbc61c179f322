#include "platform/netconfig/ServiceConnection.h"

#include <filesystem>

#include "platform/netconfig/ConnectionStatusStore.h"
#include "platform/netconfig/Preferences.h"

namespace platform::netconfig {

std::unique_ptr<ServiceConnection> ServiceConnection::create(
    std::string serviceId, Callback callback, std::shared_ptr<ConnectionEngine> engine) {
  if (!ConnectionStatusStore::isValidServiceId(serviceId) || !callback || !engine) return nullptr;
  return std::unique_ptr<ServiceConnection>(
      new ServiceConnection(std::move(serviceId), std::move(callback), std::move(engine)));
}

ServiceConnection::ServiceConnection(std::string serviceId, Callback callback,
                                     std::shared_ptr<ConnectionEngine> engine)
    : serviceId_(std::move(serviceId)),
      callback_(std::move(callback)),
      engine_(std::move(engine)) {}

ServiceConnection::~ServiceConnection() { stopDelivery(); }

std::int32_t ServiceConnection::status() const { return ConnectionStatusStore::read(serviceId_); }

OptionalError ServiceConnection::start(bool /*linger*/) { return engine_->start(serviceId_); }

OptionalError ServiceConnection::stop(bool /*force*/) { return engine_->stop(serviceId_); }

void ServiceConnection::deliverStatus(Delivery& delivery, const std::string& serviceId) {
  // Cleared before reading, so that news arriving during the read queue one more.
  delivery.readPending = false;
  std::lock_guard lock(delivery.mutex);
  if (!delivery.active) return;
  const std::int32_t current = ConnectionStatusStore::read(serviceId);
  if (current == delivery.lastSeen) return;
  delivery.lastSeen = current;
  delivery.callback(current);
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
    // The status folder is shared by the group, and any member may rewrite or rename
    // the file as often as it likes: a burst of changes costs a read or two, not one each.
    if (delivery->readPending.exchange(true)) return;
    queue->async([delivery, serviceId] { deliverStatus(*delivery, serviceId); });
  };
  auto watcher = FolderWatcher::create({statusFolder, inForceFolder}, std::move(handler));
  if (!watcher) return watcher.error();
  watcher_ = watcher.take();
  delivery_ = std::move(delivery);
  return std::nullopt;
}

}  // namespace platform::netconfig
