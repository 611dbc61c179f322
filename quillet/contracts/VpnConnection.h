#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/Error.h"
#include "quillet/contracts/HLCLocation.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnManager.h"
#include "quillet/contracts/VpnManagerDelegate.h"
#include "quillet/core/Observable.h"

namespace quillet {

// Control of the system VPN connection: connect, disconnect and the connection's state.
// It is the VPN manager's delegate.
class VpnConnection : public VpnManagerDelegate {
 public:
  // (skipped, captive portal found, error)
  using ConnectCompletion =
      std::function<void(bool skipped, bool captivePortal, const platform::OptionalError& error)>;
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using LocationCompletion = std::function<void(std::shared_ptr<const HLCLocation> location,
                                                std::shared_ptr<const HLCLocationList> list)>;
  using LogCompletion = std::function<void(const std::string& log)>;

  // What a request does once the stop under way is over: the one request that follows a
  // stop. The connection calls exactly one of the two, once, holding no lock.
  struct AfterStop {
    // The request's reason, for the log.
    std::int32_t reason = 0;
    // The stop took the VPN down (or the service never brought it up): the request goes on.
    std::function<void()> run;
    // The request goes no further: a later request took its place (no error), or the stop
    // ended with the VPN still up (`error`: the service refused the stop or never
    // finished it).
    std::function<void(const platform::OptionalError& error)> dropped;
  };

  // The user's requests as the session manager counts them: the count of the latest, and
  // whether it asked for a connection.
  struct UserRequest {
    std::uint64_t count = 0;
    bool wantsConnection = false;
  };

  // The count of the user's requests (see countUserRequest) under which the session
  // manager decided a request. The connection judges it under its own lock as it acts:
  // a request decided before the user's last request changes nothing. Requests that no
  // decision of the user's made (another instance's stop, the system's, a profile's
  // removal) are uncounted (nullopt), never 0, which is the count before the user's
  // first request.
  using DecidedUnder = std::optional<std::uint64_t>;

  // `fqdn` names the server; nothing connects to the one the VPN manager chooses. A
  // connect asked while a stop is under way follows that stop, and is judged again when
  // it runs. `request`: the count it was decided under, which carriedRequest() answers
  // while the connect is under way and while the VPN it brought up stays up. A stale
  // connect completes as skipped.
  virtual void connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                                 DecidedUnder request, ConnectCompletion completion) = 0;
  void connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                         ConnectCompletion completion) {
    connectWithReason(reason, fqdn, std::nullopt, std::move(completion));
  }
  // A stale disconnect is answered with the cancelled error of the agent's error domain.
  virtual void disconnectWithReason(std::int32_t reason, Completion completion,
                                    DecidedUnder decided) = 0;
  void disconnectWithReason(std::int32_t reason, Completion completion) {
    disconnectWithReason(reason, std::move(completion), std::nullopt);
  }
  // The user's own disconnect: counted as the user's last request in the same step that
  // begins its stop, so that no request of the user's lands between the two.
  virtual void userDisconnectWithReason(std::int32_t reason, Completion completion) = 0;
  // A disconnect whose request goes on with a connect of its own (a change of location or
  // of the address): `then` follows the stop, however long the stop takes. A stale one
  // drops `then` at once, with no error, as a later request does.
  virtual void disconnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder decided) = 0;
  void disconnectWithReason(std::int32_t reason, AfterStop then) {
    disconnectWithReason(reason, std::move(then), std::nullopt);
  }
  // Stops the connect under way so that a newer one, asked with `reason`, can take its
  // place: `then`. It goes down as a disconnect does, but nobody asked to end the
  // connection: the kill switch stays as it is and no disconnect is recorded or reported.
  // A stale one drops `then` at once.
  virtual void replaceConnectWithReason(std::int32_t reason, AfterStop then,
                                        DecidedUnder decided) = 0;
  // `then` follows the stop under way in place of what followed it, which is dropped;
  // false, and nothing held, when no stop is under way. A stale `then` is dropped at once
  // (true), and what followed stays.
  virtual bool followStop(AfterStop then, DecidedUnder decided) = 0;
  virtual void removeProfileWithReason(std::int32_t reason, Completion completion) = 0;

  // Every request of the user reaches the connection, so that what the user asked last is
  // known in one place: a connect of the user ends a disconnect that still stands.
  // countUserRequest counts one and answers its count.
  virtual std::uint64_t countUserRequest(bool wantsConnection) = 0;
  // A connect of the user that the session manager answers itself, the VPN being up: the
  // user's last request is a connection, but it is not counted, so none of the product's
  // requests asked before it gives way. Answers the count; nothing, and nothing noted,
  // when the VPN is not up with no request under way (then the connect is counted and
  // asked as any other).
  virtual std::optional<std::uint64_t> noteUserConnectWhileUp() = 0;
  virtual UserRequest lastUserRequest() const = 0;
  // The request whose connect is under way, or brought up the VPN that is up; 0 for none.
  virtual std::uint64_t carriedRequest() const = 0;
  // A disconnect ended without taking the VPN down (the service refused it, or it was
  // given up): until the VPN ends or the user asks for a connection, the VPN's end is
  // that disconnect's, and the product does not restart the VPN.
  virtual bool disconnectStands() const = 0;

  // Observers hear of every change of these flags on the thread that made it.
  virtual Observable<bool>& connected() = 0;
  // A connect's completion is pending.
  virtual Observable<bool>& connecting() = 0;
  virtual Observable<bool>& disconnecting() = 0;
  // Connecting again after a drop the system caused.
  virtual bool reconnecting() const = 0;

  // Whole seconds since 1970 at which the current connection came up.
  virtual std::int64_t connectedTime() const = 0;
  virtual std::int32_t connectReason() const = 0;
  virtual std::int32_t disconnectReason() const = 0;

  // The "ConnectionMode" the user last connected in, from the suite settings.
  virtual std::optional<std::string> lastConnectionMode() const = 0;
  virtual void setLastConnectionMode(const std::string& mode) = 0;

  // The location of the server in use and the list it was found in.
  virtual void currentLocation(LocationCompletion completion) = 0;
  // The agent's and the system's log since `startTime` (seconds since 1970).
  virtual void connectionLog(std::int64_t startTime, LogCompletion completion) = 0;

  virtual std::shared_ptr<VpnManager> vpnManager() const = 0;
  virtual std::shared_ptr<VpnConnectionIpInfo> ipInfo() const = 0;
  virtual std::shared_ptr<KillSwitchProtocol> killSwitch() const = 0;

  // Called when the system dropped the connection, with the session it ended.
  virtual void setOnSystemDisconnect(
      std::function<void(const std::optional<std::string>& sessionId)> block) = 0;
  // Called when the system brought the connection up without a connect of ours.
  virtual void setOnSystemConnect(std::function<void()> block) = 0;
};

}  // namespace quillet
