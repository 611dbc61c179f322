/*
 * Implements a test double for the VPN connection contract. Each command logs its name and chosen
 * arguments through the recorder, then hands any completion to its scripted answer slot, so the
 * test decides when and how it finishes. Getters return public fields the test presets.
 * User-request state is the only part guarded by a mutex, and stop follow-ups are kept in
 * afterStop.
 */
#include "quillet/testing/FakeVpnConnection.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

// The queue is only handed to the recorder; the answer slots, built on that recorder, take it from
// there.
FakeVpnConnection::FakeVpnConnection(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeVpnConnection::vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) {
  recorder.record("vpnManagerStatusChanged", {recordedValue(newStatus), recordedValue(oldValue)});
}

void FakeVpnConnection::connectWithReason(std::int32_t reason,
                                          const std::optional<std::string>& fqdn,
                                          DecidedUnder request, ConnectCompletion completion) {
  // The DecidedUnder request is not recorded.
  recorder.record("connectWithReason", {recordedValue(reason), recordedValue(fqdn)});
  // An absent request is stored as 0, so carriedRequest() reads 0 until a connect brings a value.
  carriedRequestValue = request.value_or(0);
  // The completion is not run here; it waits in connectWithReasonAnswer until the test answers it.
  connectWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnConnection::disconnectWithReason(std::int32_t reason, Completion completion,
                                             DecidedUnder) {
  // The DecidedUnder argument is ignored, so calls that differ only in it record alike.
  recorder.record("disconnectWithReason", {recordedValue(reason)});
  disconnectWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnConnection::userDisconnectWithReason(std::int32_t reason, Completion completion) {
  {
    // The count rises by one and wantsConnection is cleared, e.g. {2, true} becomes {3, false};
    // the brace scope drops the lock before the delegated call, so recording and answering run
    // without it held.
    std::lock_guard lock(userRequestMutex_);
    userRequest_ = UserRequest{userRequest_.count + 1, false};
  }
  // Delegating means the call is recorded as disconnectWithReason and answered by
  // disconnectWithReasonAnswer; only the count change tells it apart.
  disconnectWithReason(reason, std::move(completion), std::nullopt);
}

void FakeVpnConnection::disconnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder) {
  // Recorded under its own name so tests can tell it from the completion overload; there is no
  // completion, and the follow-up simply replaces afterStop.
  recorder.record("disconnectWithReasonThen", {recordedValue(reason)});
  afterStop = std::move(then);
}

void FakeVpnConnection::replaceConnectWithReason(std::int32_t reason, AfterStop then,
                                                 DecidedUnder) {
  recorder.record("replaceConnectWithReason", {recordedValue(reason)});
  // Overwrites any follow-up left by an earlier stop, so afterStop always shows the latest.
  afterStop = std::move(then);
}

bool FakeVpnConnection::followStop(AfterStop then, DecidedUnder) {
  // The call is recorded before the check, so a refused follow-up still shows up.
  recorder.record("followStop", {recordedValue(then.reason)});
  // stopUnderWay is only set by the test; when it is false, afterStop keeps its prior value and
  // the caller is told no.
  if (!stopUnderWay) return false;
  afterStop = std::move(then);
  return true;
}

void FakeVpnConnection::removeProfileWithReason(std::int32_t reason, Completion completion) {
  recorder.record("removeProfileWithReason", {recordedValue(reason)});
  removeProfileWithReasonAnswer.handle(std::move(completion));
}

std::uint64_t FakeVpnConnection::countUserRequest(bool wantsConnection) {
  std::lock_guard lock(userRequestMutex_);
  // Unlike userDisconnectWithReason, the caller chooses wantsConnection; the count returned is the
  // new one, e.g. 3 after a count of 2. This call is not recorded.
  userRequest_ = UserRequest{userRequest_.count + 1, wantsConnection};
  return userRequest_.count;
}

std::optional<std::uint64_t> FakeVpnConnection::noteUserConnectWhileUp() {
  recorder.record("noteUserConnectWhileUp");
  std::lock_guard lock(userRequestMutex_);
  // The flag is raised without counting a new request, and the current count is returned, so this
  // method never yields an empty optional.
  userRequest_.wantsConnection = true;
  return userRequest_.count;
}

VpnConnection::UserRequest FakeVpnConnection::lastUserRequest() const {
  std::lock_guard lock(userRequestMutex_);
  // Returned by copy under the lock, so count and flag come from the same update.
  return userRequest_;
}

std::uint64_t FakeVpnConnection::carriedRequest() const { return carriedRequestValue; }

bool FakeVpnConnection::disconnectStands() const { return disconnectStandsValue; }

Observable<bool>& FakeVpnConnection::connected() { return connected_; }

Observable<bool>& FakeVpnConnection::connecting() { return connecting_; }

Observable<bool>& FakeVpnConnection::disconnecting() { return disconnecting_; }

bool FakeVpnConnection::reconnecting() const { return reconnectingValue; }

std::int64_t FakeVpnConnection::connectedTime() const { return connectedTimeValue; }

std::int32_t FakeVpnConnection::connectReason() const { return connectReasonValue; }

std::int32_t FakeVpnConnection::disconnectReason() const { return disconnectReasonValue; }

std::optional<std::string> FakeVpnConnection::lastConnectionMode() const {
  return lastConnectionModeValue;
}

void FakeVpnConnection::setLastConnectionMode(const std::string& mode) {
  recorder.record("setLastConnectionMode", {recordedValue(mode)});
  // Stored after recording, so lastConnectionMode() reads back the mode just set.
  lastConnectionModeValue = mode;
}

void FakeVpnConnection::currentLocation(LocationCompletion completion) {
  recorder.record("currentLocation");
  currentLocationAnswer.handle(std::move(completion));
}

void FakeVpnConnection::connectionLog(std::int64_t startTime, LogCompletion completion) {
  recorder.record("connectionLog", {recordedValue(startTime)});
  // Only the start time is recorded; the log is whatever the test answers through
  // connectionLogAnswer.
  connectionLogAnswer.handle(std::move(completion));
}

std::shared_ptr<VpnManager> FakeVpnConnection::vpnManager() const { return vpnManagerValue; }

std::shared_ptr<VpnConnectionIpInfo> FakeVpnConnection::ipInfo() const { return ipInfoValue; }

std::shared_ptr<KillSwitchProtocol> FakeVpnConnection::killSwitch() const {
  return killSwitchValue;
}

void FakeVpnConnection::setOnSystemDisconnect(
    std::function<void(const std::optional<std::string>& sessionId)> block) {
  // Only the call's name is recorded, not the block; the stored block replaces any earlier one,
  // and this class never calls it.
  recorder.record("setOnSystemDisconnect");
  onSystemDisconnect = std::move(block);
}

void FakeVpnConnection::setOnSystemConnect(std::function<void()> block) {
  recorder.record("setOnSystemConnect");
  onSystemConnect = std::move(block);
}

}  // namespace quillet::testing
