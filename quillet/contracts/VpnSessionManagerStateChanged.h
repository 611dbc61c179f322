/*
 * Declares the observer that the session manager tells of each step of a VPN session, from
 * authorization through connecting to the disconnect. Each callback gets the session manager
 * itself by reference, so an observer can read its state while handling the step.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/runtime/Error.h"
#include "quillet/contracts/HLCAuthorizationResult.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"

namespace quillet {

// A declaration is enough here, since the callbacks only take the session manager by reference.
class VpnSessionManagerProtocol;

// Told of every step of the VPN session, on whatever thread the session manager learnt
// of it. `location` is null when unknown.
class VpnSessionManagerStateChanged {
 public:
  virtual ~VpnSessionManagerStateChanged() = default;

  // Only for results other than authorized.
  virtual void authorizationError(VpnSessionManagerProtocol& sessionManager,
                                  HLCAuthorizationResult result,
                                  std::shared_ptr<const HLCLocation> location) = 0;
  // The error is a plain Error, not an optional one, so a failed connect always carries its cause.
  virtual void connectFailed(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                             const platform::Error& error,
                             std::shared_ptr<const HLCLocation> location) = 0;
  virtual void connecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                          std::shared_ptr<const HLCLocation> location) = 0;
  virtual void reconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                            std::shared_ptr<const HLCLocation> location) = 0;
  virtual void connected(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                         std::shared_ptr<const HLCLocation> location,
                         std::shared_ptr<const HLCLocationList> list) = 0;
  // Unlike the other steps, no location is passed here.
  virtual void disconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason) = 0;
  // The reason is optional, so a disconnect may be reported without one.
  virtual void disconnected(VpnSessionManagerProtocol& sessionManager,
                            std::optional<std::int32_t> reason,
                            std::shared_ptr<const HLCLocation> location) = 0;
};

}  // namespace quillet
