#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/ConnectionMode.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/contracts/HLCLocationReference.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The VPN session as the rest of the agent drives it: connect by mode or to a place,
// disconnect, change the public address, and the session's state.
//
// Reasons are 32-bit codes in one space; bit 7 marks a user's request. A completion
// runs once, when the attempt ended, on the thread where the session learnt of it.
class VpnSessionManagerProtocol {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using LocationCompletion = std::function<void(std::shared_ptr<const HLCLocation> location,
                                                std::shared_ptr<const HLCLocationList> list)>;
  using StatusCompletion = std::function<void(const platform::PropertyValue::Dictionary& status)>;

  // A user's request carries this bit.
  static constexpr std::int32_t kUserRequestBit = 128;

  // The count of the user's requests (`userRequests()`) taken when the cause of one of
  // the product's own requests was seen: the timer armed, the probe sent, the drop seen.
  // Such a request ends as cancelled, without touching the VPN, when the user asked
  // anything since.
  struct UserRequestsSeen {
    std::uint64_t count;
  };

  virtual ~VpnSessionManagerProtocol() = default;

  virtual Observable<bool>& connected() = 0;
  // Seconds since 1970 at which the current connection came up.
  virtual double connectedTime() const = 0;
  virtual Observable<bool>& connecting() = 0;
  virtual Observable<std::int64_t>& connectionCounter() = 0;
  // Pulses true, then false, when the system dropped the connection.
  virtual Observable<bool>& systemDisconnect() = 0;
  virtual std::int32_t connectReason() const = 0;
  virtual std::int32_t disconnectReason() const = 0;
  // How many requests of the user (a connect, a disconnect, a change of location or of IP
  // address) were asked so far. The user's last request wins: a connect held back since
  // the count was read goes on only while it is still that count.
  virtual std::uint64_t userRequests() const = 0;
  // The count when the drop that `systemDisconnect` last pulsed for was seen.
  virtual std::uint64_t userRequestsAtSystemDisconnect() const = 0;
  virtual ConnectionMode connectionMode() const = 0;
  virtual void setConnectionMode(ConnectionMode mode) = 0;

  virtual void changeLocationWithReason(std::int32_t reason,
                                        std::shared_ptr<const HLCLocation> location,
                                        Completion completion) = 0;
  // Disconnects with the first reason, then connects by mode with the second.
  virtual void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                   std::int32_t connectReason,
                                                   Completion completion) = 0;
  // The same, asked by the product itself; it acts only while the VPN is up.
  virtual void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                   std::int32_t connectReason,
                                                   UserRequestsSeen seen,
                                                   Completion completion) = 0;
  // Connects in the last connection mode.
  virtual void connectWithReason(std::int32_t reason, Completion completion) = 0;
  // The same, asked by the product itself.
  virtual void connectWithReason(std::int32_t reason, UserRequestsSeen seen,
                                 Completion completion) = 0;
  virtual void connectToOptimalWithReason(std::int32_t reason, Completion completion) = 0;
  virtual void connectToFreeCountryWithReason(std::int32_t reason, Completion completion) = 0;
  virtual void connectWithReason(std::int32_t reason, const std::string& countryId,
                                 const std::optional<std::string>& stateId,
                                 Completion completion) = 0;
  virtual void connectWithReason(std::int32_t reason, std::shared_ptr<const HLCLocation> location,
                                 Completion completion) = 0;
  virtual void connect(std::int32_t reason, const HLCLocationReference& location,
                       ConnectionMode mode, Completion completion) = 0;
  // Connects once a captive portal let the user through, within the next 90 s.
  virtual void connectWhenCaptivePortalAuthorized() = 0;
  virtual void connectWhenCaptivePortalAuthorizedBefore(platform::Clock::WallTime deadline) = 0;
  virtual void currentLocation(LocationCompletion completion) = 0;
  virtual void disconnectWithReason(std::int32_t reason, Completion completion) = 0;
  // The session's status for the main application.
  virtual void globalStatusWithConnectionError(const platform::OptionalError& error,
                                               std::shared_ptr<const HLCLocation> location,
                                               const std::optional<std::string>& connectionState,
                                               StatusCompletion completion) = 0;
  // Reports the session state to the delegate again: the given state, or the present
  // `connected` when none is given.
  virtual void vpnStateChanged(std::optional<bool> connected) = 0;
};

}  // namespace quillet
