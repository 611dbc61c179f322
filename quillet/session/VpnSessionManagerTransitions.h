#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/Alert.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/MessagingTimeline.h"
#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnSessionManagerTransitions.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/contracts/YPMURL.h"

namespace quillet::session {

// The session manager's delegate: each report becomes the menu-bar state, the user
// notifications, the in-product messaging, a status event and the main application's
// callbacks, in a fixed order.
//
// Reports only queue operations on the serial queue "VpnSessionManagerTransitions",
// which is held from construction until the kill switch's state is known (at most
// kKillSwitchStateWait), so nothing is shown with a kill-switch state that is not yet
// the daemon's. Menu-bar, toaster and alert work runs on the main queue.
//
// A report holds the agent's own session manager, whose lifetime is shared, weakly
// through every step it takes, and drops what is left once that manager is gone. Any
// other session manager given to a report must outlive the work that report queues.
class VpnSessionManagerTransitions final
    : public quillet::VpnSessionManagerTransitions,
      public std::enable_shared_from_this<VpnSessionManagerTransitions> {
 public:
  static constexpr const char* kQueueName = "VpnSessionManagerTransitions";
  static constexpr platform::Clock::Duration kKillSwitchStateWait = std::chrono::seconds(10);
  static constexpr const char* kStateWaitExpired =
      "Failed to get Kill Switch state within 10sec, enabling state transitions";
  static constexpr const char* kStateArrivedLate =
      "State transitions enabled prior Kill Switch state has been obtained";
  // The toaster page that a new connection makes obsolete.
  static constexpr const char* kObsoleteToasterMarker = "p_elm=109";
  // What the main application is told after the kill switch was turned off from the
  // disconnected notification.
  static constexpr const char* kKillSwitchSettingKey = "KillSwitch";
  static constexpr const char* kKillSwitchOffSetting =
      "{\"enabled\": false, \"blockAllTraffic\": false}";

  // Starts the kill-switch state query and the wait for it. `toaster` may be null (no
  // toaster in this process). `makeAlert` makes the panel that confirms turning the
  // kill switch off. `mainQueue` runs the menu bar; its clock times the wait.
  static std::shared_ptr<VpnSessionManagerTransitions> create(
      std::shared_ptr<VpnConnectionIpInfo> ipInfo, std::shared_ptr<YPMURL> ypmUrl,
      std::shared_ptr<KillSwitchProtocol> killSwitch,
      std::shared_ptr<MessagingTimeline> messagingTimeline,
      std::shared_ptr<XpcListener> xpcListener,
      std::shared_ptr<UserNotificationCenter> userNotificationCenter,
      std::shared_ptr<platform::Logger> logger, std::shared_ptr<ToasterWindowController> toaster,
      Alert::Maker makeAlert,
      std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());

  VpnSessionManagerTransitions(const VpnSessionManagerTransitions&) = delete;
  VpnSessionManagerTransitions& operator=(const VpnSessionManagerTransitions&) = delete;

  // The error the main application receives for a refused authorization: code 9154
  // with "lastErrorCode" and, for the connection limit and the platforms, the
  // "lastErrorParameters". Without a known limit it is 1; platform identifiers other
  // than "windows", "ios" and "android" are dropped.
  static platform::Error authorizationError(HLCAuthorizationResult result,
                                            std::optional<std::int64_t> connectionLimit,
                                            const std::vector<std::string>& platforms);
  // "<country>, <city>" when the location knows both, else the localized "Optimal".
  static std::string locationName(const HLCLocation* location);

  std::shared_ptr<StatusBarController> statusBarController() const;
  void setStatusBarController(std::shared_ptr<StatusBarController> controller) override;
  void disconnectedKillSwitchDisabledWithVpnSessionManager(
      VpnSessionManagerProtocol& sessionManager) override;

  void authorizationError(VpnSessionManagerProtocol& sessionManager, HLCAuthorizationResult result,
                          std::shared_ptr<const HLCLocation> location) override;
  void connectFailed(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                     const platform::Error& error,
                     std::shared_ptr<const HLCLocation> location) override;
  void connecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                  std::shared_ptr<const HLCLocation> location) override;
  void reconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                    std::shared_ptr<const HLCLocation> location) override;
  void connected(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                 std::shared_ptr<const HLCLocation> location,
                 std::shared_ptr<const HLCLocationList> list) override;
  void disconnecting(VpnSessionManagerProtocol& sessionManager, std::int32_t reason) override;
  void disconnected(VpnSessionManagerProtocol& sessionManager, std::optional<std::int32_t> reason,
                    std::shared_ptr<const HLCLocation> location) override;

  const std::shared_ptr<platform::OperationQueue>& queue() const { return queue_; }

 private:
  using Location = std::shared_ptr<const HLCLocation>;
  using Dictionary = platform::PropertyValue::Dictionary;
  using Audience = XpcListener::Audience;
  using Operation = std::function<void(VpnSessionManagerTransitions& self)>;
  // Given the main-application connections that were there when the state was reported.
  using StateOperation =
      std::function<void(VpnSessionManagerTransitions& self, const Audience& audience)>;
  // The session manager a report came from, as each of its steps reaches it.
  class ReportingSession;

  VpnSessionManagerTransitions(std::shared_ptr<VpnConnectionIpInfo> ipInfo,
                               std::shared_ptr<YPMURL> ypmUrl,
                               std::shared_ptr<KillSwitchProtocol> killSwitch,
                               std::shared_ptr<MessagingTimeline> messagingTimeline,
                               std::shared_ptr<XpcListener> xpcListener,
                               std::shared_ptr<UserNotificationCenter> userNotificationCenter,
                               std::shared_ptr<platform::Logger> logger,
                               std::shared_ptr<ToasterWindowController> toaster,
                               Alert::Maker makeAlert,
                               std::shared_ptr<platform::DispatchQueue> mainQueue);

  void startQueryingKillSwitchState();
  // The first of the kill-switch reply and the wait's end starts the queue.
  void startQueue(bool byKillSwitchReply);
  void enqueue(Operation operation);
  // A state of the session (connecting, connected, disconnecting, …): it is delivered only
  // while no later state has been reported, since a state that a later one replaced is
  // no news to anyone; and only to the connections that were there when it was reported:
  // one that connected later asks for the state it found, and an older state arriving
  // after its own requests would read as their outcome.
  void enqueueState(StateOperation operation);

  // The operations; each runs on queue_.
  void runAuthorizationError(const ReportingSession& session, HLCAuthorizationResult result,
                             const Location& location);
  void runConnectFailed(const ReportingSession& session, const platform::Error& error,
                        const Location& location);
  void runConnecting(const ReportingSession& session, const Location& location,
                     const Audience& audience);
  void runReconnecting(const ReportingSession& session, std::int32_t reason,
                       const Location& location, const Audience& audience);
  void runConnected(const ReportingSession& session, std::int32_t reason, const Location& location,
                    std::shared_ptr<const HLCLocationList> list, const Audience& audience);
  void connectedFollowUp(VpnSessionManagerProtocol& sessionManager, std::int32_t reason,
                         const Location& location,
                         const std::shared_ptr<const HLCLocationList>& list, bool quiet,
                         const std::optional<Dictionary>& addresses);
  void runDisconnecting();
  void runDisconnected(const ReportingSession& session, std::optional<std::int32_t> reason,
                       const Location& location, const Audience& audience);
  void runKillSwitchDisabled(const ReportingSession& session);

  // The button of the notification of a disconnect under an active kill switch.
  void confirmDisablingKillSwitch(const ReportingSession& session,
                                  std::optional<std::int32_t> reason, const Location& location);
  // Main thread.
  void tidyPrompts();
  // Builds the status event and hands it to `deliver` while this object exists.
  void sessionEvent(
      VpnSessionManagerProtocol& sessionManager, platform::OptionalError error,
      const Location& location, const char* state,
      std::function<void(VpnSessionManagerTransitions& self, Dictionary event)> deliver);

  const std::shared_ptr<VpnConnectionIpInfo> ipInfo_;
  const std::shared_ptr<YPMURL> ypmUrl_;
  const std::shared_ptr<KillSwitchProtocol> killSwitch_;
  const std::shared_ptr<MessagingTimeline> messagingTimeline_;
  const std::shared_ptr<XpcListener> xpcListener_;
  const std::shared_ptr<UserNotificationCenter> userNotificationCenter_;
  const std::shared_ptr<platform::Logger> logger_;
  const std::shared_ptr<ToasterWindowController> toaster_;
  const Alert::Maker makeAlert_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::OperationQueue> queue_;
  // Set by whichever of the kill-switch reply and the wait's end comes first.
  std::atomic<bool> started_ = false;
  // How many states were reported; each state's operation knows its own number.
  std::atomic<std::uint64_t> statesReported_ = 0;

  mutable std::mutex statusBarMutex_;
  std::shared_ptr<StatusBarController> statusBarController_;
};

}  // namespace quillet::session
