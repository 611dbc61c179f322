/*
 * Declares the recording event-client fake. Every contract method is overridden: most only log
 * into the public recorder, while a few read or write the private session id, session counter and
 * beta flag guarded by mutex_. Tests inspect recorder after driving the code under test, and they
 * may preset the session id before it runs.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "quillet/contracts/PemmitClient.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every event; flush completions are answered where the recorder answers.
class FakePemmitClient : public PemmitClient {
 public:
  // With no queue the recorder gets nullptr, and CallRecorder then decides where flush completions
  // run.
  explicit FakePemmitClient(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // The id that activitySessionId() answers until the next startNewActivitySession().
  void setActivitySessionId(std::string id);

  // Parameter order in these declarations is the order of the arguments in each recorded entry.
  void connectSuccessEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                           std::uint32_t reachabilityFlags, std::string correlationId,
                           Text gatewayAddress, Text gatewayIpAddress) override;
  void connectFailEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                        std::uint32_t reachabilityFlags, std::string correlationId,
                        Text serverAddress, Text serverIpAddress, std::int32_t connectReason,
                        std::int64_t errorCode, std::int64_t errorSubCode,
                        std::int32_t errorSeverity, Text errorDescription, Text errorLog) override;
  void disconnectEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                       std::uint32_t reachabilityFlags, std::string correlationId,
                       Text serverAddress, Text serverIpAddress, std::int32_t disconnectReason,
                       std::int64_t errorCode, std::int64_t errorSubCode,
                       std::int32_t errorSeverity, Text errorDescription, Text errorLog) override;
  void configSuccessEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                          std::uint32_t reachabilityFlags, std::string correlationId,
                          Text controllerAddress) override;
  void configFailEvent(std::int32_t source, std::int32_t duration, std::int32_t vpnTechnology,
                       std::uint32_t reachabilityFlags, std::string correlationId,
                       Text controllerAddress, std::int32_t connectReason, std::int64_t errorCode,
                       std::int64_t errorSubCode, std::int32_t errorSeverity, Text errorDescription,
                       Text errorLog) override;
  void setRealIPAddress(Text address) override;
  // The one method here that takes a completion; the fake hands it to recorder rather than calling
  // it itself.
  void flush(std::function<void()> completion) override;
  // Replaces the current id with activity-session-N, where N counts calls to this method on this
  // object.
  void startNewActivitySession() override;
  // Answers whatever startNewActivitySession or setActivitySessionId stored last, and is not
  // logged.
  std::string activitySessionId() const override;
  void setBetaUpdateChannel(bool beta) override;
  // Not logged, so reading the flag leaves the recorded calls unchanged.
  bool betaUpdateChannel() const override;
  void trackClickActivityAction(Text action, Text category, Text label, Text view) override;
  void trackViewActivity(Text view) override;
  void trackYpmActivityAction(Text action, Text category, Text label, Text view,
                              OptionalDate requestTime, OptionalDate responseTime,
                              OptionalDate renderTime) override;
  void trackActivityWithType(std::string type, Text action, Text category, Text label, Text view,
                             OptionalDate requestTime, OptionalDate responseTime,
                             OptionalDate renderTime) override;
  void usersFeedback(const platform::PropertyValue::Dictionary& feedback) override;
  void trackEvent(std::string eventId, std::optional<platform::PropertyValue::Data> blob,
                  Text debugDescription) override;
  void offlineUnsecuredToasterEvent() override;
  void heartBeatEvent() override;
  void installEvent() override;
  void updateEvent() override;
  void herrikPropertiesUpdatedEvent() override;
  // testOutputs is logged as one array argument, not as one argument per dictionary.
  void networkDiagnosticsWithTrigger(
      std::int32_t trigger, std::int32_t encoding, std::string version, Text bitmask,
      const std::vector<platform::PropertyValue::Dictionary>& testOutputs) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  // Guards the three fields below; recorder is used outside this lock.
  mutable std::mutex mutex_;
  // The answer before any set or new session. The counter starts at 0, so the first new session is
  // 1 and this default never repeats.
  std::string activitySessionId_ = "activity-session-0";
  int activitySessions_ = 0;
  // The answer of betaUpdateChannel until setBetaUpdateChannel is called.
  bool betaUpdateChannel_ = false;
};

}  // namespace quillet::testing
