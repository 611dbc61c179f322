#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/ServiceConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/NetworkConnection.h"
#include "quillet/core/OrderedCalls.h"

namespace quillet::session {

// Finds the IPsec network service by its user-defined name in the dynamic store,
// follows its connection status and starts and stops it. The privileged daemon creates
// and replaces the service; this class only watches and drives it.
class NetworkConnection final : public quillet::NetworkConnection,
                                public std::enable_shared_from_this<NetworkConnection> {
 public:
  static constexpr const char* kServicePattern = "Setup:/Network/Service/[^/]+";
  // The folder where the IPsec daemon keeps one "<server address>.conf" per connection.
  static constexpr const char* kRacoonRunFolder = "/var/run/racoon";

  // Nothing when the dynamic store cannot be watched. Store news, status changes and
  // completions arrive on `mainQueue`. The first search is the owner's to ask for.
  static std::shared_ptr<NetworkConnection> create(
      std::string serviceName,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());
  ~NetworkConnection() override;
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;

  void searchNetworkServices() override;
  void connect(Completion completion) override;
  platform::OptionalError disconnect() override;

  std::string serviceName() const override;
  std::optional<std::string> vpnServerIpAddress() const override;
  Observable<std::int32_t>& status() override { return status_; }
  void setServiceNameWithProfile(const std::vector<std::uint8_t>& profile) override;

 private:
  explicit NetworkConnection(std::string serviceName,
                             std::shared_ptr<platform::DispatchQueue> mainQueue);
  bool watchStore();
  // The identifier of the first service whose user-defined name contains ours.
  std::optional<std::string> findService(const std::string& name) const;
  void connectionStatusChanged(const std::string& serviceId, std::int32_t newStatus);
  // Starts `connection` and queues `completion` with the outcome.
  void start(const std::shared_ptr<platform::netconfig::ServiceConnection>& connection,
             const Completion& completion);
  // With the lock held: queues the assignment of `status` for after the lock's release.
  void publishLocked(std::int32_t status);

  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  mutable std::mutex nameMutex_;
  std::string serviceName_;
  // Guards the watch (identifier and connection), the pending start and the status last
  // queued for publication. Never held while the status is published, a connection is
  // started, stopped or ended, or a completion runs.
  std::mutex lock_;
  std::optional<std::string> serviceId_;
  // Shared so that a start or stop made after the lock's release keeps it alive.
  std::shared_ptr<platform::netconfig::ServiceConnection> connection_;
  // A start asked for while no service was watched; made by the search that finds one.
  Completion serviceDiscoveredHandler_;
  std::int32_t queuedStatus_ = kStatusInvalid;
  // Status assignments in the order they were decided.
  OrderedCalls publications_;
  Observable<std::int32_t> status_{kStatusInvalid};
  std::unique_ptr<platform::netconfig::DynamicStore> store_;
};

}  // namespace quillet::session
