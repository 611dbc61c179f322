#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "quillet/contracts/VpnManagerDelegate.h"
#include "quillet/contracts/VpnManagerError.h"
#include "quillet/contracts/VpnManagerStatus.h"

namespace quillet {

// Provisions and drives the system VPN service.
//
// Completions run on the main queue when they follow a step of the network service or
// a delay, on the daemon client's queue when they follow a daemon reply, and on the
// caller's thread for disconnect, gatewayIpAddress and failures found before any work.
class VpnManager {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using AddressCompletion = std::function<void(const std::optional<std::string>& address,
                                               const platform::OptionalError& error)>;

  virtual ~VpnManager() = default;

  // Held weakly: the delegate (the VPN connection) owns the manager.
  virtual std::weak_ptr<VpnManagerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) = 0;

  // A VpnManagerStatus value.
  virtual std::int64_t status() const = 0;

  virtual void connectWithFqdn(const std::string& fqdn, Completion completion) = 0;
  virtual void disconnect(Completion completion) = 0;
  // The server of the running connection; nothing and a general failure while no
  // service is installed or no status was reported.
  virtual void currentFqdn(AddressCompletion completion) = 0;
  // Never fails.
  virtual void gatewayIpAddress(AddressCompletion completion) = 0;
  virtual void installProfile(const std::string& profile, Completion completion) = 0;
  // Removes the service and its credentials.
  virtual void removeProfile(Completion completion) = 0;
};

}  // namespace quillet
