#pragma once

#include <functional>

#include "platform/runtime/Error.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The agent's mirror of the daemon's kill switch as other rooms see it. Completions run
// where the daemon's replies arrive, or on the caller's thread when the request never
// reached the daemon.
class KillSwitchProtocol {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using StateCompletion =
      std::function<void(bool enabled, bool active, bool allowAccessToLocalNetworks,
                         const platform::OptionalError& error)>;

  virtual ~KillSwitchProtocol() = default;

  // The user switched the kill switch on.
  virtual bool enabled() const = 0;
  virtual Observable<bool>& enabledObservable() = 0;
  // The firewall block is in force.
  virtual bool active() const = 0;
  virtual Observable<bool>& activeObservable() = 0;
  // Local networks stay reachable while the block is in force.
  virtual bool allowAccessToLocalNetworks() const = 0;
  virtual Observable<bool>& allowAccessToLocalNetworksObservable() = 0;

  // Reads the daemon's state into the mirror; the completion may be empty.
  virtual void state(StateCompletion completion) = 0;
  virtual void setWithEnabled(bool enabled, bool active, bool allowAccessToLocalNetworks,
                              Completion completion) = 0;
  virtual void setWithActive(bool active, Completion completion) = 0;
  // Renews the firewall's rules for the new connection.
  virtual void updateAnchorWithCompletion(Completion completion) = 0;
  // Lets the addresses of the services the VPN needs through the block.
  virtual void updateRemoteServicesWithCompletion(Completion completion) = 0;
};

}  // namespace quillet
