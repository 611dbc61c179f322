#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The agent's handle on one system VPN network service: its status and its start and
// stop.
class NetworkConnection {
 public:
  // The service's status values.
  static constexpr std::int32_t kStatusInvalid = -1;
  static constexpr std::int32_t kStatusDisconnected = 0;
  static constexpr std::int32_t kStatusConnecting = 1;
  static constexpr std::int32_t kStatusConnected = 2;
  static constexpr std::int32_t kStatusDisconnecting = 3;

  using Completion = std::function<void(const platform::OptionalError& error)>;

  virtual ~NetworkConnection() = default;

  // Looks the service up again by name and follows its status.
  virtual void searchNetworkServices() = 0;
  // Starts the service; the completion always runs on the main queue.
  virtual void connect(Completion completion) = 0;
  // Stops the service; answers at once.
  virtual platform::OptionalError disconnect() = 0;

  virtual std::string serviceName() const = 0;
  virtual std::optional<std::string> vpnServerIpAddress() const = 0;
  // Every assignment reaches the observers, an unchanged value too. Starts invalid.
  virtual Observable<std::int32_t>& status() = 0;
  // Takes the service name from the "UserDefinedName" of an XML configuration profile.
  virtual void setServiceNameWithProfile(const std::vector<std::uint8_t>& profile) = 0;
};

}  // namespace quillet
