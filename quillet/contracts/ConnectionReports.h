#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"

namespace quillet {

// What a report needs of the VPN connection's request under way, taken when the report
// is asked for.
struct ConnectionReportContext {
  // 1 a user's request, 3 another request of ours.
  std::int32_t sourceType = 3;
  // When the request began; durations are measured from it.
  platform::Clock::WallTime start{};
  std::int32_t vpnTechnology = 2;
  std::optional<std::string> fqdn{};
  // The request's connect or disconnect reason.
  std::int32_t reason = 0;
  // Seconds since 1970 from which the connection log is collected.
  std::int64_t syslogStart = 0;
};

// The telemetry reports of how connects and disconnects ended, and the connection log
// that goes with a failure.
class ConnectionReports {
 public:
  // The error the failed connect ends with, and the disconnect reason the failure
  // leaves (11 a captive portal, 10 no internet connection, 9 otherwise).
  using ConnectFailedCompletion =
      std::function<void(const platform::Error& error, std::int32_t disconnectReason)>;
  using LogCompletion = std::function<void(const std::string& log)>;

  virtual ~ConnectionReports() = default;

  // Sends one connect-failure event with `errorCode`; `statusNew` is the VPN manager's
  // status the failure left. Completes once, on the main queue.
  virtual void reportConnectFailed(const ConnectionReportContext& context, std::int64_t errorCode,
                                   std::int64_t statusNew, ConnectFailedCompletion completion) = 0;
  // Sends the disconnect event of a connection that has just ended; `disconnectUnderWay`
  // tells whether a disconnect of ours asked for the end.
  virtual void reportDisconnectEvent(const ConnectionReportContext& context,
                                     bool disconnectUnderWay) = 0;
  // The connection log since `startTime` (seconds since 1970). Completes once, with an
  // empty text when nothing could be read.
  virtual void connectionLog(std::int64_t startTime, LogCompletion completion) = 0;
};

}  // namespace quillet
