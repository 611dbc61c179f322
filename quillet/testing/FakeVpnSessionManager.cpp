/*
 * Implements a recording session manager for tests. Each request logs its name and arguments in
 * the recorder. Those that would change the connection also pass a reason to countRequest, which
 * keeps a running count of user-made requests. Any completion then waits in its scripted answer
 * slot until the test answers it. Observables and the remaining getters only return members the
 * test sets.
 */
#include "quillet/testing/FakeVpnSessionManager.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnSessionManager::FakeVpnSessionManager(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Observables come back by reference, so tests drive the same instance the code under test
// watches.
Observable<bool>& FakeVpnSessionManager::connected() { return connected_; }

double FakeVpnSessionManager::connectedTime() const { return connectedTimeValue; }

Observable<bool>& FakeVpnSessionManager::connecting() { return connecting_; }

Observable<std::int64_t>& FakeVpnSessionManager::connectionCounter() { return connectionCounter_; }

Observable<bool>& FakeVpnSessionManager::systemDisconnect() { return systemDisconnect_; }

std::int32_t FakeVpnSessionManager::connectReason() const { return connectReasonValue; }

std::int32_t FakeVpnSessionManager::disconnectReason() const { return disconnectReasonValue; }

std::uint64_t FakeVpnSessionManager::userRequests() const { return userRequestsValue; }

// Nothing in the fake changes this value; it stays at what the test presets.
std::uint64_t FakeVpnSessionManager::userRequestsAtSystemDisconnect() const {
  return userRequestsAtSystemDisconnectValue;
}

void FakeVpnSessionManager::countRequest(std::int32_t reason) {
  // Only a reason with kUserRequestBit set counts, raising userRequestsValue by one, e.g. from 4
  // to 5; other reasons leave it alone, and nothing here lowers it.
  if ((reason & kUserRequestBit) != 0) ++userRequestsValue;
}

ConnectionMode FakeVpnSessionManager::connectionMode() const { return connectionModeValue; }

void FakeVpnSessionManager::setConnectionMode(ConnectionMode mode) {
  recorder.record("setConnectionMode", {recordedValue(mode)});
  // Stored after recording, so connectionMode() reads back the new mode.
  connectionModeValue = mode;
}

void FakeVpnSessionManager::changeLocationWithReason(std::int32_t reason,
                                                     std::shared_ptr<const HLCLocation> location,
                                                     Completion completion) {
  recorder.record("changeLocationWithReason", {recordedValue(reason), recordedValue(location)});
  // Location changes count toward user requests the same way connects do.
  countRequest(reason);
  changeLocationWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                                std::int32_t connectReason,
                                                                Completion completion) {
  recorder.record("changeIpAddressWithDisconnectReason",
                  {recordedValue(disconnectReason), recordedValue(connectReason)});
  // Only the disconnect reason is checked for the user bit; the connect reason is recorded but
  // never counted, so one call adds at most one.
  countRequest(disconnectReason);
  changeIpAddressWithDisconnectReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectWithReason(std::int32_t reason, Completion completion) {
  // Shares its recorded name and answer slot with the UserRequestsSeen overload; the two differ
  // only by the extra recorded count.
  recorder.record("connectWithReason:completion:", {recordedValue(reason)});
  countRequest(reason);
  connectWithReasonAnswer.handle(std::move(completion));
}

// The product's own requests: recorded with the count they carry as a last argument.
void FakeVpnSessionManager::connectWithReason(std::int32_t reason, UserRequestsSeen seen,
                                              Completion completion) {
  recorder.record("connectWithReason:completion:",
                  {recordedValue(reason), recordedValue(seen.count)});
  // The carried count is only recorded; it does not change userRequestsValue, which still follows
  // the reason bit.
  countRequest(reason);
  connectWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                                                std::int32_t connectReason,
                                                                UserRequestsSeen seen,
                                                                Completion completion) {
  // Same name and slot as the plain overload, with the seen count appended as a third recorded
  // argument.
  recorder.record(
      "changeIpAddressWithDisconnectReason",
      {recordedValue(disconnectReason), recordedValue(connectReason), recordedValue(seen.count)});
  countRequest(disconnectReason);
  changeIpAddressWithDisconnectReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectToOptimalWithReason(std::int32_t reason, Completion completion) {
  recorder.record("connectToOptimalWithReason", {recordedValue(reason)});
  countRequest(reason);
  connectToOptimalWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectToFreeCountryWithReason(std::int32_t reason,
                                                           Completion completion) {
  recorder.record("connectToFreeCountryWithReason", {recordedValue(reason)});
  countRequest(reason);
  connectToFreeCountryWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectWithReason(std::int32_t reason, const std::string& countryId,
                                              const std::optional<std::string>& stateId,
                                              Completion completion) {
  // Unlike the plain overloads, this one has its own recorded name and its own answer slot,
  // connectWithReasonCountryIdStateIdAnswer.
  recorder.record("connectWithReason:countryId:stateId:completion:",
                  {recordedValue(reason), recordedValue(countryId), recordedValue(stateId)});
  countRequest(reason);
  connectWithReasonCountryIdStateIdAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectWithReason(std::int32_t reason,
                                              std::shared_ptr<const HLCLocation> location,
                                              Completion completion) {
  recorder.record("connectWithReason:location:completion:",
                  {recordedValue(reason), recordedValue(location)});
  countRequest(reason);
  connectWithReasonLocationAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connect(std::int32_t reason, const HLCLocationReference& location,
                                    ConnectionMode mode, Completion completion) {
  // Records the reason, location and mode; the mode passed is not stored, so connectionMode() is
  // unchanged by a connect.
  recorder.record("connect", {recordedValue(reason), recordedValue(location), recordedValue(mode)});
  countRequest(reason);
  connectAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::connectWhenCaptivePortalAuthorized() {
  // Recorded only; no request is counted and nothing waits for an answer.
  recorder.record("connectWhenCaptivePortalAuthorized");
}

void FakeVpnSessionManager::connectWhenCaptivePortalAuthorizedBefore(
    platform::Clock::WallTime deadline) {
  // The deadline is recorded so tests can compare it, but nothing is scheduled.
  recorder.record("connectWhenCaptivePortalAuthorizedBefore", {recordedValue(deadline)});
}

void FakeVpnSessionManager::currentLocation(LocationCompletion completion) {
  recorder.record("currentLocation");
  currentLocationAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::disconnectWithReason(std::int32_t reason, Completion completion) {
  recorder.record("disconnectWithReason", {recordedValue(reason)});
  // Disconnects count too when the reason carries the user bit.
  countRequest(reason);
  disconnectWithReasonAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::globalStatusWithConnectionError(
    const platform::OptionalError& error, std::shared_ptr<const HLCLocation> location,
    const std::optional<std::string>& connectionState, StatusCompletion completion) {
  recorder.record("globalStatusWithConnectionError",
                  {recordedValue(error), recordedValue(location), recordedValue(connectionState)});
  // A status query, so it is recorded and answered but never counted.
  globalStatusWithConnectionErrorAnswer.handle(std::move(completion));
}

void FakeVpnSessionManager::vpnStateChanged(std::optional<bool> connected) {
  // An empty optional is recorded as it comes; no observable is updated from it.
  recorder.record("vpnStateChanged", {recordedValue(connected)});
}

}  // namespace quillet::testing
