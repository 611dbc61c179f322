#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/netconfig/ServiceConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "warrend/NetworkConnectionDelegate.h"

namespace warrend {

// Watches the connection status of one network service and reports each change to its
// delegate, on a serial queue of its own ("networkConnection.<service>").
class NetworkConnection {
 public:
  // Reports the current status to the delegate once before it returns. Nothing when
  // the service cannot be watched (logged).
  static std::shared_ptr<NetworkConnection> create(
      std::string serviceUUID, std::weak_ptr<NetworkConnectionDelegate> delegate);
  // Stops the callbacks before it lets the connection go.
  ~NetworkConnection();
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;

  std::int32_t status() const { return status_.load(); }
  void setStatus(std::int32_t status) { status_.store(status); }
  std::string serviceUUID() const;
  void setServiceUUID(std::string serviceUUID);
  std::shared_ptr<NetworkConnectionDelegate> delegate() const;
  void setDelegate(std::weak_ptr<NetworkConnectionDelegate> delegate);

  // The platform's report of a (possibly unchanged) status, on the watcher's queue.
  // Without a service identifier the status counts as invalid; only a change reaches
  // the delegate.
  void connectionCallBack(std::int32_t status);

 private:
  NetworkConnection(std::string serviceUUID, std::weak_ptr<NetworkConnectionDelegate> delegate);
  void report(std::int32_t status);

  mutable std::mutex mutex_;
  std::string serviceUUID_;
  std::weak_ptr<NetworkConnectionDelegate> delegate_;
  std::atomic<std::int32_t> status_{-1};
  std::unique_ptr<platform::netconfig::ServiceConnection> connection_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace warrend
