/*
 * Declares the recording session manager: four observables that tests drive, eleven scripted
 * answer slots, and preset fields for the synchronous getters, with the user-request count kept by
 * a private helper.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording session manager. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread. Tests drive the observables with setValue().
class FakeVpnSessionManager final : public VpnSessionManagerProtocol {
 public:
  explicit FakeVpnSessionManager(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  Observable<bool>& connected() override;
  // connectedTime() is a double here, read from connectedTimeValue, which nothing in the fake
  // updates.
  double connectedTime() const override;
  Observable<bool>& connecting() override;
  Observable<std::int64_t>& connectionCounter() override;
  Observable<bool>& systemDisconnect() override;
  std::int32_t connectReason() const override;
  std::int32_t disconnectReason() const override;
  // Reads the count raised by countRequest; tests may also preset or reset that public field
  // directly.
  std::uint64_t userRequests() const override;
  // Unlike userRequests(), this value is never moved by the fake itself.
  std::uint64_t userRequestsAtSystemDisconnect() const override;
  // Starts as ConnectionMode::optimal and changes only through setConnectionMode or the test.
  ConnectionMode connectionMode() const override;
  void setConnectionMode(ConnectionMode mode) override;
  void changeLocationWithReason(std::int32_t reason, std::shared_ptr<const HLCLocation> location,
                                Completion completion) override;
  // Both overloads of this method feed changeIpAddressWithDisconnectReasonAnswer, so the test
  // answers either one through the same slot.
  void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                           std::int32_t connectReason,
                                           Completion completion) override;
  void changeIpAddressWithDisconnectReason(std::int32_t disconnectReason,
                                           std::int32_t connectReason, UserRequestsSeen seen,
                                           Completion completion) override;
  // The reason-only and UserRequestsSeen overloads share connectWithReasonAnswer and a recorded
  // name; the country and location overloads each have their own.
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
  // The two captive-portal calls take no completion and are only recorded.
  void connectWhenCaptivePortalAuthorized() override;
  void connectWhenCaptivePortalAuthorizedBefore(platform::Clock::WallTime deadline) override;
  void currentLocation(LocationCompletion completion) override;
  void disconnectWithReason(std::int32_t reason, Completion completion) override;
  void globalStatusWithConnectionError(const platform::OptionalError& error,
                                       std::shared_ptr<const HLCLocation> location,
                                       const std::optional<std::string>& connectionState,
                                       StatusCompletion completion) override;
  // A notification only: it is recorded, never counted or answered.
  void vpnStateChanged(std::optional<bool> connected) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // Each slot is built on recorder, so recorder must stay declared above them to be constructed
  // first.
  ScriptedCompletion<Completion> changeLocationWithReasonAnswer{recorder};
  ScriptedCompletion<Completion> changeIpAddressWithDisconnectReasonAnswer{recorder};
  ScriptedCompletion<Completion> connectWithReasonAnswer{recorder};
  ScriptedCompletion<Completion> connectToOptimalWithReasonAnswer{recorder};
  ScriptedCompletion<Completion> connectToFreeCountryWithReasonAnswer{recorder};
  ScriptedCompletion<Completion> connectWithReasonCountryIdStateIdAnswer{recorder};
  ScriptedCompletion<Completion> connectWithReasonLocationAnswer{recorder};
  ScriptedCompletion<Completion> connectAnswer{recorder};
  ScriptedCompletion<LocationCompletion> currentLocationAnswer{recorder};
  ScriptedCompletion<Completion> disconnectWithReasonAnswer{recorder};
  // Answers status queries; its type differs from the plain Completion slots.
  ScriptedCompletion<StatusCompletion> globalStatusWithConnectionErrorAnswer{recorder};
  // What the getters answer.
  double connectedTimeValue{};
  // connectReasonValue and disconnectReasonValue are only preset; the reasons passed to requests
  // are recorded, not stored here.
  std::int32_t connectReasonValue{};
  std::int32_t disconnectReasonValue{};
  // Raised by every request whose reason is the user's, as the manager's count is.
  std::uint64_t userRequestsValue{};
  // Left at zero unless the test sets it.
  std::uint64_t userRequestsAtSystemDisconnectValue{};
  ConnectionMode connectionModeValue = ConnectionMode::optimal;

 private:
  // Private so that only the request methods raise the count.
  void countRequest(std::int32_t reason);

  // These start false or zero, and the fake never changes them, so only the test moves them.
  Observable<bool> connected_{bool{}};
  Observable<bool> connecting_{bool{}};
  Observable<std::int64_t> connectionCounter_{std::int64_t{}};
  Observable<bool> systemDisconnect_{bool{}};
};

}  // namespace quillet::testing
