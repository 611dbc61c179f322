#pragma once

#include <memory>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording VPN connection. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeVpnConnection final : public VpnConnection {
 public:
  explicit FakeVpnConnection(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) override;
  using VpnConnection::connectWithReason;
  using VpnConnection::disconnectWithReason;
  void connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                         DecidedUnder request, ConnectCompletion completion) override;
  void disconnectWithReason(std::int32_t reason, Completion completion,
                            DecidedUnder decided) override;
  // Counts the user's request, then records and answers as disconnectWithReason does.
  void userDisconnectWithReason(std::int32_t reason, Completion completion) override;
  void disconnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder decided) override;
  void replaceConnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder decided) override;
  bool followStop(AfterStop then, DecidedUnder decided) override;
  void removeProfileWithReason(std::int32_t reason, Completion completion) override;
  std::uint64_t countUserRequest(bool wantsConnection) override;
  std::optional<std::uint64_t> noteUserConnectWhileUp() override;
  UserRequest lastUserRequest() const override;
  std::uint64_t carriedRequest() const override;
  bool disconnectStands() const override;
  Observable<bool>& connected() override;
  Observable<bool>& connecting() override;
  Observable<bool>& disconnecting() override;
  bool reconnecting() const override;
  std::int64_t connectedTime() const override;
  std::int32_t connectReason() const override;
  std::int32_t disconnectReason() const override;
  std::optional<std::string> lastConnectionMode() const override;
  void setLastConnectionMode(const std::string& mode) override;
  void currentLocation(LocationCompletion completion) override;
  void connectionLog(std::int64_t startTime, LogCompletion completion) override;
  std::shared_ptr<VpnManager> vpnManager() const override;
  std::shared_ptr<VpnConnectionIpInfo> ipInfo() const override;
  std::shared_ptr<KillSwitchProtocol> killSwitch() const override;
  void setOnSystemDisconnect(
      std::function<void(const std::optional<std::string>& sessionId)> block) override;
  void setOnSystemConnect(std::function<void()> block) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<ConnectCompletion> connectWithReasonAnswer{recorder};
  ScriptedCompletion<Completion> disconnectWithReasonAnswer{recorder};
  // What followed the last stop: given by disconnectWithReason(reason, then),
  // replaceConnectWithReason and followStop, which holds it only while `stopUnderWay`.
  std::optional<AfterStop> afterStop;
  bool stopUnderWay = false;
  ScriptedCompletion<Completion> removeProfileWithReasonAnswer{recorder};
  ScriptedCompletion<LocationCompletion> currentLocationAnswer{recorder};
  ScriptedCompletion<LogCompletion> connectionLogAnswer{recorder};
  // What the getters answer.
  bool reconnectingValue{};
  std::int64_t connectedTimeValue{};
  std::int32_t connectReasonValue{};
  std::int32_t disconnectReasonValue{};
  std::optional<std::string> lastConnectionModeValue{};
  std::shared_ptr<VpnManager> vpnManagerValue{};
  std::shared_ptr<VpnConnectionIpInfo> ipInfoValue{};
  std::shared_ptr<KillSwitchProtocol> killSwitchValue{};
  // The request of the last connect asked.
  std::uint64_t carriedRequestValue{};
  bool disconnectStandsValue{};
  // The blocks given through the setters.
  std::function<void(const std::optional<std::string>& sessionId)> onSystemDisconnect;
  std::function<void()> onSystemConnect;

 private:
  // User requests come from several threads.
  mutable std::mutex userRequestMutex_;
  UserRequest userRequest_{};
  Observable<bool> connected_{bool{}};
  Observable<bool> connecting_{bool{}};
  Observable<bool> disconnecting_{bool{}};
};

}  // namespace quillet::testing
