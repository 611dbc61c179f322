#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/channel/ServiceProxyProtocol.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The agent's copy of the daemon's kill-switch state, and the one way the agent
// changes it. A change shows at once (optimistically) and is confirmed by the
// daemon's answer; when the daemon cannot be reached or refuses, the copy returns to
// what it held before and is then read again from the daemon.
//
// The flags may be read and written from any thread; the last write wins. Each flag is
// also an observable value, so views can follow it: every write (the optimistic one,
// the daemon's answer and a roll-back) reaches its observers on the writing thread.
// Completions run where the service delivers its replies.
class KillSwitch : public KillSwitchProtocol, public std::enable_shared_from_this<KillSwitch> {
 public:
  // The flags start false and take the daemon's values on the first turn of
  // `mainQueue` after creation.
  static std::shared_ptr<KillSwitch> create(
      std::shared_ptr<ServiceProxyProtocol> service,
      const std::shared_ptr<platform::DispatchQueue>& mainQueue = platform::DispatchQueue::main());
  ~KillSwitch() override = default;
  KillSwitch(const KillSwitch&) = delete;
  KillSwitch& operator=(const KillSwitch&) = delete;

  // The user switched the kill switch on.
  bool enabled() const override { return enabled_.value(); }
  void setEnabled(bool enabled) { enabled_.setValue(enabled); }
  Observable<bool>& enabledObservable() override { return enabled_; }
  // The firewall block is in force.
  bool active() const override { return active_.value(); }
  void setActive(bool active) { active_.setValue(active); }
  Observable<bool>& activeObservable() override { return active_; }
  // Local networks stay reachable while the block is in force.
  bool allowAccessToLocalNetworks() const override { return allowAccessToLocalNetworks_.value(); }
  void setAllowAccessToLocalNetworks(bool allow) { allowAccessToLocalNetworks_.setValue(allow); }
  Observable<bool>& allowAccessToLocalNetworksObservable() override {
    return allowAccessToLocalNetworks_;
  }

  const std::shared_ptr<ServiceProxyProtocol>& service() const { return service_; }

  // Asks the daemon; a success is copied into the flags. The completion (may be
  // empty) gets the reported flags and the error.
  void state(StateCompletion completion) override;
  // Sends all three settings; the block is active only when it is also enabled.
  void setWithEnabled(bool enabled, bool active, bool allowAccessToLocalNetworks,
                      Completion completion) override;
  // Sends the active flag alone. The daemon refuses an activation while switched off
  // without an error; the next state query shows it.
  void setWithActive(bool active, Completion completion) override;
  void updateAnchorWithCompletion(Completion completion) override;
  void updateRemoteServicesWithCompletion(Completion completion) override;

 protected:
  explicit KillSwitch(std::shared_ptr<ServiceProxyProtocol> service);

 private:
  void store(bool enabled, bool active, bool allowAccessToLocalNetworks);

  const std::shared_ptr<ServiceProxyProtocol> service_;
  Observable<bool> enabled_{false};
  Observable<bool> active_{false};
  Observable<bool> allowAccessToLocalNetworks_{false};
};

}  // namespace quillet
