#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/contracts/EventsCounter.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/contracts/VpnSessionManagerStateChanged.h"
#include "quillet/contracts/WiFiTracker.h"

namespace quillet::session {

// The session layer above the VPN connection: picks the server by the connection mode,
// asks the backend for optimal locations and the location list, counts successful
// connects, keeps the recently used locations and tells its delegate of every step.
// It also runs the captive-portal deferred connect, the check after a connect and the
// handling of a disconnect that the system caused.
//
// The manager holds no lock over its requests. The user's last request wins: each one is
// counted, and a connect goes on only while no later request of the user was asked; a
// connect step that meets a stop hands itself to the VPN connection, which runs it once
// the VPN is down (the manager holds no connect of its own). The product's own
// requests are not counted and give way to a connect the user asked. Every request the
// manager hands the connection carries the count it was decided under, which the
// connection judges again as it acts, so that a request of the user's landing from
// another thread between the manager's decision and its act is not undone. What
// overlaps beyond that the VPN connection orders. Every step after an asynchronous answer holds the
// manager weakly and ends silently when it is gone.
class VpnSessionManager final : public VpnSessionManagerProtocol,
                                public std::enable_shared_from_this<VpnSessionManager> {
 public:
  static constexpr const char* kConnectionCounterKey = "connectionCounter";
  static constexpr const char* kUserSettingsKey = "jsUserSettings";
  static constexpr const char* kRecentLocationListKey = "RecentLocationList";
  static constexpr const char* kPreferredLocationKey = "PreferredLocation";
  static constexpr std::size_t kMaxRecentLocations = 5;

  // Optimal-location criteria of the backend controller.
  static constexpr std::int32_t kCriteriaCountry = 0;
  static constexpr std::int32_t kCriteriaOptimal = 1;
  static constexpr std::int32_t kCriteriaFreeCountry = 2;

  static constexpr auto kDeferredConnectInterval = std::chrono::seconds(5);
  static constexpr auto kDeferredConnectDeadline = std::chrono::seconds(90);
  static constexpr double kDeferredProbeTimeout = 3;
  static constexpr auto kAfterConnectCheckDelay = std::chrono::seconds(10);
  static constexpr double kAfterConnectProbeTimeout = 10;

  struct Dependencies {
    std::shared_ptr<CaptivePortal> captivePortal;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Held strongly; it does not hold the manager.
    std::shared_ptr<VpnSessionManagerStateChanged> delegate;
    std::shared_ptr<platform::Logger> logger;
    std::shared_ptr<HLCManagerv4> hlcManagerv4;
    std::shared_ptr<quillet::VpnConnection> vpnConnection;
    std::shared_ptr<WiFiTracker> wifiTracker;
    // Builds the global status record.
    std::shared_ptr<EventsCounter> eventsCounter;
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    // Carries the deferred-connect timer; made on `mainQueue`'s clock when none is given.
    std::shared_ptr<platform::DispatchQueue> captivePortalConnectTimerQueue = nullptr;
  };

  // Starts observing the VPN connection's flags and session details.
  static std::shared_ptr<VpnSessionManager> create(Dependencies dependencies);
  ~VpnSessionManager() override;
  VpnSessionManager(const VpnSessionManager&) = delete;
  VpnSessionManager& operator=(const VpnSessionManager&) = delete;

  Observable<bool>& connected() override { return connected_; }
  double connectedTime() const override;
  Observable<bool>& connecting() override { return connecting_; }
  Observable<std::int64_t>& connectionCounter() override { return connectionCounter_; }
  Observable<bool>& systemDisconnect() override { return systemDisconnect_; }
  std::int32_t connectReason() const override;
  std::int32_t disconnectReason() const override;
  std::uint64_t userRequests() const override {
    return deps_.vpnConnection->lastUserRequest().count;
  }
  std::uint64_t userRequestsAtSystemDisconnect() const override {
    return userRequestsAtSystemDisconnect_.load();
  }
  void setConnectReason(std::int32_t reason);
  void setDisconnectReason(std::int32_t reason);
  ConnectionMode connectionMode() const override;
  void setConnectionMode(ConnectionMode mode) override;

  void changeLocationWithReason(std::int32_t reason, std::shared_ptr<const HLCLocation> location,
                                Completion completion) override;
  void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                           std::int32_t connectReason,
                                           Completion completion) override;
  void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                           std::int32_t connectReason, UserRequestsSeen seen,
                                           Completion completion) override;
  void connectWithReason(std::int32_t reason, Completion completion) override;
  void connectWithReason(std::int32_t reason, UserRequestsSeen seen,
                         Completion completion) override;
  void connectToOptimalWithReason(std::int32_t reason, Completion completion) override;
  void connectToFreeCountryWithReason(std::int32_t reason, Completion completion) override;
  void connectWithReason(std::int32_t reason, const std::string& countryId,
                         const std::optional<std::string>& stateId, Completion completion) override;
  void connectWithReason(std::int32_t reason, std::shared_ptr<const HLCLocation> location,
                         Completion completion) override;
  void connect(std::int32_t reason, const HLCLocationReference& location, ConnectionMode mode,
               Completion completion) override;
  void connectWhenCaptivePortalAuthorized() override;
  void connectWhenCaptivePortalAuthorizedBefore(platform::Clock::WallTime deadline) override;
  void currentLocation(LocationCompletion completion) override;
  void disconnectWithReason(std::int32_t reason, Completion completion) override;
  void globalStatusWithConnectionError(const platform::OptionalError& error,
                                       std::shared_ptr<const HLCLocation> location,
                                       const std::optional<std::string>& connectionState,
                                       StatusCompletion completion) override;
  void vpnStateChanged(std::optional<bool> connected) override;

 private:
  explicit VpnSessionManager(Dependencies dependencies);
  void observe();

  // The connects below carry `fellBack`: whether this request already took one of the
  // fallbacks that can lead back to where it started, so a second failure ends it
  // instead of asking the backend again and again. They also carry `asked`, the count of
  // the user's requests when the request was made (`userRequests()`): each step first ends
  // the request if the user asked something since, and waits while the VPN goes down.
  void coreConnect(std::int32_t reason, std::optional<std::string> fqdn,
                   std::shared_ptr<const HLCLocation> location, ConnectionMode mode,
                   Completion completion, std::uint64_t asked);
  void connectByMode(std::int32_t reason, Completion completion, bool fellBack,
                     std::uint64_t asked);
  void connectToOptimal(std::int32_t reason, Completion completion, bool fellBack,
                        std::uint64_t asked);
  void connectToFreeCountry(std::int32_t reason, Completion completion, bool fellBack,
                            std::uint64_t asked);
  void connectToCountry(std::int32_t reason, const std::string& countryId,
                        const std::optional<std::string>& stateId, Completion completion,
                        std::uint64_t asked);
  void connectByReference(std::int32_t reason, const HLCLocationReference& reference,
                          ConnectionMode mode, Completion completion, bool fellBack,
                          std::uint64_t asked);
  // Tells the delegate of a connect that found no server and completes it.
  void failWithoutServer(std::int32_t reason, const platform::Error& error,
                         const Completion& completion, bool resolveLocation, std::uint64_t asked);
  // The user's connect counted `asked` has been answered.
  void noteAnswered(std::uint64_t asked);
  // Answers the count a request that ends in a connect carries: the user's request is
  // counted, and its completion wrapped to note when it is answered. The product's own
  // request gives way instead, completed as cancelled, while a connect the user asked is
  // not yet answered; one that carries `seen` ends there too when the user asked anything
  // since, and otherwise carries `seen`.
  std::optional<std::uint64_t> admitConnect(std::int32_t reason, Completion& completion,
                                            std::optional<std::uint64_t> seen = std::nullopt);
  void changeIpAddress(std::int32_t disconnectReason, std::int32_t connectReason,
                       std::optional<std::uint64_t> seen, Completion completion);
  // Whether the user asked anything since the count `seen`; says so in the log when it did.
  bool userAskedSince(std::uint64_t seen, std::string_view what) const;
  // A connect of the user not yet answered, or one the connection runs.
  bool connectUnderWay() const;
  // A connect of the user while the VPN is up and not going down is answered 9156 at once
  // and not counted, so it cancels none of the product's requests; it is the user's last
  // request all the same, so a disconnect still standing goes. The connection decides
  // whether the VPN is up: one that a stop has just begun to take down is not.
  bool answeredAlreadyUp(std::int32_t reason, const Completion& completion);
  // Answers a connect that finds the VPN up: "already connected".
  void answerAlreadyConnected(std::int32_t reason, const Completion& completion);
  // A disconnect whose request goes on with `step` (its connect) once the VPN is down.
  void runDisconnectThen(std::int32_t disconnectReason, std::int32_t connectReason,
                         std::uint64_t asked, std::function<void()> step, Completion completion);
  // Listeners hear "disconnecting"; answers the count of states told with it.
  std::uint64_t tellDisconnecting(std::int32_t reason);
  // The product's own disconnect, decided when the user's requests counted `decided`: the
  // connection carries it out only while the user has asked nothing since.
  void disconnectAsDecided(std::int32_t reason, std::uint64_t decided, Completion completion);
  // What answers a request when its stop ends: listeners that heard "disconnecting" hear
  // "connected" again when the VPN stayed up, then `completion`.
  Completion stopAnswer(std::uint64_t told, Completion completion);
  // Tells listeners where a stop left the VPN, "connected" or "disconnected", when no
  // other state was decided since `told`, once the location is resolved; then runs `then`.
  // `failed`: the stop was answered with an error.
  void tellStateAfterStop(std::uint64_t told, bool failed, std::function<void()> then);
  // Ends a connect that a later request of the user has overtaken as a cancelled connect
  // ends, and says whether it did.
  bool endIfOvertaken(std::int32_t reason, std::uint64_t asked, const Completion& completion,
                      const std::shared_ptr<const HLCLocation>& location = nullptr);
  // `step` on this manager, run later only while the manager still exists.
  std::function<void()> again(std::function<void(VpnSessionManager&)> step);
  // The checks a connect step makes before it asks anything: ends the request when the
  // user asked something since, has the connection hold it while a stop is under way
  // (`retry` runs the step again once the VPN is down) and refuses it with 9156 while the
  // VPN is up. Says whether the step goes on.
  bool mayConnect(std::int32_t reason, std::uint64_t asked, const Completion& completion,
                  const std::shared_ptr<const HLCLocation>& location, std::function<void()> retry);
  // The step of a request that follows the stop under way, as the connection holds it.
  quillet::VpnConnection::AfterStop afterStop(
      std::int32_t reason, std::function<void()> step,
      std::function<void(const platform::OptionalError&)> dropped);
  // How a connect that was to follow a stop ends when it does not.
  std::function<void(const platform::OptionalError&)> heldConnectDropped(
      std::int32_t reason, std::uint64_t asked, const std::shared_ptr<const HLCLocation>& location,
      const Completion& completion);
  // The connect under way in the connection, or the VPN it brought up (the request the
  // connection carries), was asked before the user's last request, which is this connect:
  // stops it and runs `retry` once it has stopped. Says whether it did.
  bool stopEarlierConnect(std::int32_t reason, std::uint64_t asked, const Completion& completion,
                          const std::shared_ptr<const HLCLocation>& location,
                          std::function<void()> retry);
  // Tells the delegate that the VPN is down, unless that is the last state it was told and
  // this is not told `again` (a re-announce).
  void tellDisconnected(std::int32_t reason, const std::shared_ptr<const HLCLocation>& location,
                        bool again = false);
  // Tells the delegate that the VPN is up.
  void tellConnected(std::int32_t reason, const std::shared_ptr<const HLCLocation>& location,
                     const std::shared_ptr<const HLCLocationList>& list);
  // Tells the delegate that a connect starts: reconnecting for the reconnecting reasons.
  void tellConnecting(std::int32_t reason, const std::shared_ptr<const HLCLocation>& location);

  // The states the delegate is told, as `told_` keeps them.
  enum class Told : std::uint64_t { none, connecting, connected, disconnecting, disconnected };
  static constexpr int kToldStateBits = 3;
  // Notes `state` as told and answers how many states were told with it; none, and
  // nothing noted, for "disconnected" when that was the last state told, unless `again`.
  std::optional<std::uint64_t> noteTold(Told state, bool again = false);
  std::uint64_t statesTold() const { return told_.load() >> kToldStateBits; }
  // Counts a state decided now and told once its location is resolved, so that a state
  // decided earlier and resolved later does not replace it; answers the count.
  std::uint64_t decideState();
  // A state decided before a lookup is told only if no other was told meanwhile: a later
  // state replaces it.
  bool stateReplacedSince(std::uint64_t told) const { return statesTold() != told; }
  void endCancelledConnect(std::int32_t reason, const std::shared_ptr<const HLCLocation>& location,
                           const Completion& completion);
  void recordRecentLocation(const HLCLocation& location);
  std::optional<std::string> preferredLocationKey() const;

  void stopDeferredConnect();
  void deferredConnectTick(platform::Timer& timer, platform::Clock::WallTime deadline);
  // `seen`: the count of the user's requests when the check was armed.
  void afterConnectCheck(bool disconnectOnCommunicationError, std::uint64_t seen);
  void systemDisconnected(const std::optional<std::string>& sessionId);
  void pulseSystemDisconnect();

  const Dependencies deps_;
  std::shared_ptr<platform::DispatchQueue> timerQueue_;

  Observable<bool> connected_;
  Observable<bool> connecting_;
  Observable<std::int64_t> connectionCounter_;
  Observable<bool> systemDisconnect_{false};
  // The user's requests are counted by the VPN connection, which so knows the user's last
  // request and which request its connect carries.
  // The count of the user's last request whose connect has been answered.
  std::atomic<std::uint64_t> answered_{0};
  // The count when the drop last pulsed in `systemDisconnect_` was seen.
  std::atomic<std::uint64_t> userRequestsAtSystemDisconnect_{0};
  // How many states the delegate was told, shifted left by kToldStateBits, with the last
  // one told in the low bits.
  std::atomic<std::uint64_t> told_{0};
  // A re-announce was decided and no state told since: the next "disconnected" is told
  // even when it restates the last one, since a later state may have replaced it.
  std::atomic<bool> reannouncePending_{false};
  // The count of the last state decided as the gap of an IP change and so not told.
  std::atomic<std::uint64_t> gapNotTold_{0};
  // The last change's stop failed: its connect will not come.
  std::atomic<bool> changeFailed_{false};

  // Guards the members below it.
  mutable std::mutex mutex_;
  // Unset until read or set; read through from the VPN connection then.
  mutable std::optional<std::int32_t> connectReason_;
  mutable std::optional<std::int32_t> disconnectReason_;
  std::set<std::string> networkDisplayNamesAfterLastConnect_;
  // The deferred connect's timer; only touched on `timerQueue_`.
  std::shared_ptr<platform::Timer> captivePortalConnectTimer_;

  std::shared_ptr<Observable<bool>::Observation> ownConnectedObservation_;
  std::shared_ptr<Observable<bool>::Observation> connectedObservation_;
  std::shared_ptr<Observable<bool>::Observation> connectingObservation_;
  std::shared_ptr<Observable<std::optional<SessionDetails>>::Observation> sessionObservation_;
};

}  // namespace quillet::session
