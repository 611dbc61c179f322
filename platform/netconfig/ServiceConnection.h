#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/netconfig/ConnectionEngine.h"
#include "platform/netconfig/FolderWatcher.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"

namespace platform::netconfig {

// The connection of one network service, watched from this process: its status
// (ConnectionStatus values) and a callback on every change, whichever process made it.
class ServiceConnection {
 public:
  static constexpr const char* kErrorDomain = ConnectionEngine::kErrorDomain;
  // The service is not configured (not in force).
  static constexpr long kNoServiceCode = ConnectionEngine::kNoServiceCode;

  using Callback = std::function<void(std::int32_t status)>;

  // Nothing for an identifier that cannot name a service. Starts and stops go through
  // `engine`.
  static std::unique_ptr<ServiceConnection> create(
      std::string serviceId, Callback callback,
      std::shared_ptr<ConnectionEngine> engine = ConnectionEngine::shared());
  // Stops the callbacks first (as setDispatchQueue(nullptr)).
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  const std::string& serviceId() const { return serviceId_; }
  std::int32_t status() const;

  // Starts the service through the connection engine (connecting, then what the
  // engine's behaviour says). `linger` keeps the connection up after this process ends,
  // which is all the engine does anyway.
  OptionalError start(bool linger);
  // Stops the service (disconnecting, then disconnected). `force` ends it even when
  // other processes started it too, which the engine always does.
  OptionalError stop(bool force);

  // Calls the callback on `queue` whenever the status differs from the one last seen
  // (the status at this call, at first). A null queue stops the callbacks: once it
  // returns none runs, unless it was called from the callback itself. Fails when the
  // status cannot be watched.
  OptionalError setDispatchQueue(std::shared_ptr<DispatchQueue> queue);

 private:
  // What a queued delivery needs; outlives this object for blocks still queued.
  struct Delivery {
    // A read is queued and has not started: news of a change need no other, as that
    // read will see it. The watcher's thread tests it without waiting for a read.
    std::atomic<bool> readPending = false;
    std::recursive_mutex mutex;
    bool active = true;
    std::int32_t lastSeen;
    Callback callback;
  };

  ServiceConnection(std::string serviceId, Callback callback,
                    std::shared_ptr<ConnectionEngine> engine);
  // On the delivery queue: reads the status and tells the callback when it changed.
  static void deliverStatus(Delivery& delivery, const std::string& serviceId);
  void stopDelivery();

  const std::string serviceId_;
  const Callback callback_;
  const std::shared_ptr<ConnectionEngine> engine_;
  std::shared_ptr<Delivery> delivery_;
  std::unique_ptr<FolderWatcher> watcher_;
};

}  // namespace platform::netconfig
