#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

// The telemetry client: queues the agent's events for the tracker and sends them.
// Every operation returns at once; none reports a failure to its caller.
class PemmitClient {
 public:
  using Date = platform::Clock::WallTime;
  using Text = std::optional<std::string>;
  using OptionalDate = std::optional<Date>;

  virtual ~PemmitClient() = default;

  // Connection events. `source`, `vpnTechnology` and `errorSeverity` are the event
  // schema's enumeration numbers; `reachabilityFlags` is the system's flag word, with
  // 0xFFFFFFFF standing for none. The addresses may be absent.
  virtual void connectSuccessEvent(std::int32_t source, std::int32_t duration,
                                   std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                   std::string correlationId, Text gatewayAddress,
                                   Text gatewayIpAddress) = 0;
  // Clears the real address on the caller's thread before the event is queued.
  virtual void connectFailEvent(std::int32_t source, std::int32_t duration,
                                std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                std::string correlationId, Text serverAddress, Text serverIpAddress,
                                std::int32_t connectReason, std::int64_t errorCode,
                                std::int64_t errorSubCode, std::int32_t errorSeverity,
                                Text errorDescription, Text errorLog) = 0;
  // Clears the real address on the caller's thread before the event is queued.
  virtual void disconnectEvent(std::int32_t source, std::int32_t duration,
                               std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                               std::string correlationId, Text serverAddress, Text serverIpAddress,
                               std::int32_t disconnectReason, std::int64_t errorCode,
                               std::int64_t errorSubCode, std::int32_t errorSeverity,
                               Text errorDescription, Text errorLog) = 0;
  virtual void configSuccessEvent(std::int32_t source, std::int32_t duration,
                                  std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                                  std::string correlationId, Text controllerAddress) = 0;
  virtual void configFailEvent(std::int32_t source, std::int32_t duration,
                               std::int32_t vpnTechnology, std::uint32_t reachabilityFlags,
                               std::string correlationId, Text controllerAddress,
                               std::int32_t connectReason, std::int64_t errorCode,
                               std::int64_t errorSubCode, std::int32_t errorSeverity,
                               Text errorDescription, Text errorLog) = 0;

  // The user's real address for later events; nothing clears it.
  virtual void setRealIPAddress(Text address) = 0;
  // Asks the tracker to send what is queued; `completion` (may be empty) runs once it
  // has, or at once when sending is switched off.
  virtual void flush(std::function<void()> completion) = 0;

  virtual void startNewActivitySession() = 0;
  virtual std::string activitySessionId() const = 0;
  // The flag that later events carry as their update channel.
  virtual void setBetaUpdateChannel(bool beta) = 0;
  virtual bool betaUpdateChannel() const = 0;

  virtual void trackClickActivityAction(Text action, Text category, Text label, Text view) = 0;
  virtual void trackViewActivity(Text view) = 0;
  virtual void trackYpmActivityAction(Text action, Text category, Text label, Text view,
                                      OptionalDate requestTime, OptionalDate responseTime,
                                      OptionalDate renderTime) = 0;
  // Queued only while activity tracking is on.
  virtual void trackActivityWithType(std::string type, Text action, Text category, Text label,
                                     Text view, OptionalDate requestTime, OptionalDate responseTime,
                                     OptionalDate renderTime) = 0;
  // {"sentiment", "option", "message"} as the main application sends it.
  virtual void usersFeedback(const platform::PropertyValue::Dictionary& feedback) = 0;

  // The standard-event sender: dropped while the remote configuration switches standard
  // events off.
  virtual void trackEvent(std::string eventId, std::optional<platform::PropertyValue::Data> blob,
                          Text debugDescription) = 0;
  virtual void offlineUnsecuredToasterEvent() = 0;
  virtual void heartBeatEvent() = 0;
  virtual void installEvent() = 0;
  virtual void updateEvent() = 0;
  virtual void herrikPropertiesUpdatedEvent() = 0;
  // Sends nothing unless the trigger is 1 or 2, the encoding 1 and the bitmask present.
  virtual void networkDiagnosticsWithTrigger(
      std::int32_t trigger, std::int32_t encoding, std::string version, Text bitmask,
      const std::vector<platform::PropertyValue::Dictionary>& testOutputs) = 0;
};

}  // namespace quillet
