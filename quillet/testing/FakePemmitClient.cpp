/*
 * Implements the recording event client. Nearly every event method turns its arguments into one
 * recorder entry under the method's name, in parameter order, so a test can match a call by name
 * and read arguments by position. Text and optional values go through recordedValue, while plain
 * integers and strings go in as they are. A small amount of state sits under mutex_: the activity
 * session id, a session counter and the beta channel flag. The getters answer what earlier calls
 * set, and flush is the only method here that passes on a completion.
 */
#include "quillet/testing/FakePemmitClient.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

using platform::PropertyValue;

// The queue is passed straight to the recorder, which flush uses to answer its completion.
FakePemmitClient::FakePemmitClient(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Sets the id without logging a call, so test setup does not show up among recorded calls. The
// session counter is left alone, so the next startNewActivitySession still numbers from its own
// count.
void FakePemmitClient::setActivitySessionId(std::string id) {
  std::lock_guard lock(mutex_);
  activitySessionId_ = std::move(id);
}

void FakePemmitClient::connectSuccessEvent(std::int32_t source, std::int32_t duration,
                                           std::int32_t vpnTechnology,
                                           std::uint32_t reachabilityFlags,
                                           std::string correlationId, Text gatewayAddress,
                                           Text gatewayIpAddress) {
  recorder.record("connectSuccessEvent",
                  {source, duration, vpnTechnology, reachabilityFlags, std::move(correlationId),
                   recordedValue(gatewayAddress), recordedValue(gatewayIpAddress)});
}

// The entry holds all thirteen arguments in parameter order. Counting from 0, connectReason is at
// 7, errorCode at 8 and errorLog at 12.
void FakePemmitClient::connectFailEvent(std::int32_t source, std::int32_t duration,
                                        std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                        std::string correlationId, Text serverAddress,
                                        Text serverIpAddress, std::int32_t connectReason,
                                        std::int64_t errorCode, std::int64_t errorSubCode,
                                        std::int32_t errorSeverity, Text errorDescription,
                                        Text errorLog) {
  recorder.record(
      "connectFailEvent",
      {source, duration, vpnTechnology, reachabilityFlags, std::move(correlationId),
       recordedValue(serverAddress), recordedValue(serverIpAddress), connectReason, errorCode,
       errorSubCode, errorSeverity, recordedValue(errorDescription), recordedValue(errorLog)});
}

// Same layout as connectFailEvent, with disconnectReason in the slot at position 7, so code that
// reads one kind of entry can read the other.
void FakePemmitClient::disconnectEvent(std::int32_t source, std::int32_t duration,
                                       std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                       std::string correlationId, Text serverAddress,
                                       Text serverIpAddress, std::int32_t disconnectReason,
                                       std::int64_t errorCode, std::int64_t errorSubCode,
                                       std::int32_t errorSeverity, Text errorDescription,
                                       Text errorLog) {
  recorder.record(
      "disconnectEvent",
      {source, duration, vpnTechnology, reachabilityFlags, std::move(correlationId),
       recordedValue(serverAddress), recordedValue(serverIpAddress), disconnectReason, errorCode,
       errorSubCode, errorSeverity, recordedValue(errorDescription), recordedValue(errorLog)});
}

// Six arguments in order, with controllerAddress last at position 5.
void FakePemmitClient::configSuccessEvent(std::int32_t source, std::int32_t duration,
                                          std::int32_t vpnTechnology,
                                          std::uint32_t reachabilityFlags,
                                          std::string correlationId, Text controllerAddress) {
  recorder.record("configSuccessEvent",
                  {source, duration, vpnTechnology, reachabilityFlags, std::move(correlationId),
                   recordedValue(controllerAddress)});
}

// Like connectFailEvent but with one address instead of two, so every later argument sits one
// position earlier: connectReason at 6, errorCode at 7 and errorLog last at 11.
void FakePemmitClient::configFailEvent(std::int32_t source, std::int32_t duration,
                                       std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                       std::string correlationId, Text controllerAddress,
                                       std::int32_t connectReason, std::int64_t errorCode,
                                       std::int64_t errorSubCode, std::int32_t errorSeverity,
                                       Text errorDescription, Text errorLog) {
  recorder.record("configFailEvent",
                  {source, duration, vpnTechnology, reachabilityFlags, std::move(correlationId),
                   recordedValue(controllerAddress), connectReason, errorCode, errorSubCode,
                   errorSeverity, recordedValue(errorDescription), recordedValue(errorLog)});
}

void FakePemmitClient::setRealIPAddress(Text address) {
  recorder.record("setRealIPAddress", {recordedValue(address)});
}

void FakePemmitClient::flush(std::function<void()> completion) {
  // Only whether a completion was given is logged, as a bool, because std::function values cannot
  // be compared for equality. The completion is then passed to the recorder whether or not it is
  // empty.
  recorder.record("flush", {static_cast<bool>(completion)});
  recorder.answer(std::move(completion));
}

void FakePemmitClient::startNewActivitySession() {
  recorder.record("startNewActivitySession");
  std::lock_guard lock(mutex_);
  // The counter is raised before use, so the first call gives activity-session-1 and the second
  // activity-session-2. The default activity-session-0 is never produced again, and any id from
  // setActivitySessionId is overwritten.
  activitySessionId_ = "activity-session-" + std::to_string(++activitySessions_);
}

std::string FakePemmitClient::activitySessionId() const {
  std::lock_guard lock(mutex_);
  return activitySessionId_;
}

void FakePemmitClient::setBetaUpdateChannel(bool beta) {
  // Unlike setActivitySessionId, this setter is a contract method, so it is both logged and
  // stored.
  recorder.record("setBetaUpdateChannel", {beta});
  std::lock_guard lock(mutex_);
  betaUpdateChannel_ = beta;
}

bool FakePemmitClient::betaUpdateChannel() const {
  std::lock_guard lock(mutex_);
  return betaUpdateChannel_;
}

void FakePemmitClient::trackClickActivityAction(Text action, Text category, Text label, Text view) {
  recorder.record("trackClickActivityAction", {recordedValue(action), recordedValue(category),
                                               recordedValue(label), recordedValue(view)});
}

void FakePemmitClient::trackViewActivity(Text view) {
  recorder.record("trackViewActivity", {recordedValue(view)});
}

void FakePemmitClient::trackYpmActivityAction(Text action, Text category, Text label, Text view,
                                              OptionalDate requestTime, OptionalDate responseTime,
                                              OptionalDate renderTime) {
  // The three optional dates take positions 4 to 6 even when unset, keeping every entry seven
  // arguments long.
  recorder.record(
      "trackYpmActivityAction",
      {recordedValue(action), recordedValue(category), recordedValue(label), recordedValue(view),
       recordedValue(requestTime), recordedValue(responseTime), recordedValue(renderTime)});
}

void FakePemmitClient::trackActivityWithType(std::string type, Text action, Text category,
                                             Text label, Text view, OptionalDate requestTime,
                                             OptionalDate responseTime, OptionalDate renderTime) {
  // Same as trackYpmActivityAction with type placed first, so every other argument sits one
  // position later.
  recorder.record("trackActivityWithType",
                  {std::move(type), recordedValue(action), recordedValue(category),
                   recordedValue(label), recordedValue(view), recordedValue(requestTime),
                   recordedValue(responseTime), recordedValue(renderTime)});
}

void FakePemmitClient::usersFeedback(const PropertyValue::Dictionary& feedback) {
  recorder.record("usersFeedback", {feedback});
}

void FakePemmitClient::trackEvent(std::string eventId, std::optional<PropertyValue::Data> blob,
                                  Text debugDescription) {
  // The optional blob always occupies position 1, whether or not it holds data, so
  // debugDescription stays at position 2.
  recorder.record("trackEvent",
                  {std::move(eventId), recordedValue(blob), recordedValue(debugDescription)});
}

void FakePemmitClient::offlineUnsecuredToasterEvent() {
  recorder.record("offlineUnsecuredToasterEvent");
}
void FakePemmitClient::heartBeatEvent() { recorder.record("heartBeatEvent"); }
void FakePemmitClient::installEvent() { recorder.record("installEvent"); }
void FakePemmitClient::updateEvent() { recorder.record("updateEvent"); }
void FakePemmitClient::herrikPropertiesUpdatedEvent() {
  recorder.record("herrikPropertiesUpdatedEvent");
}

void FakePemmitClient::networkDiagnosticsWithTrigger(
    std::int32_t trigger, std::int32_t encoding, std::string version, Text bitmask,
    const std::vector<PropertyValue::Dictionary>& testOutputs) {
  // The dictionaries are copied into one PropertyValue::Array, so the whole list is logged as a
  // single argument at position 4 rather than spread over several.
  PropertyValue::Array outputs(testOutputs.begin(), testOutputs.end());
  recorder.record("networkDiagnosticsWithTrigger", {trigger, encoding, std::move(version),
                                                    recordedValue(bitmask), std::move(outputs)});
}

}  // namespace quillet::testing
