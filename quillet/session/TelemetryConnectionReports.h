#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/contracts/ConnectionReports.h"
#include "quillet/contracts/CorrelationId.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/Reachability.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnProbe.h"

namespace quillet {

// Tells the telemetry service how connects and disconnects ended, with the connection
// log (the system log tool's lines for the VPN and the product, after the tail of the
// agent's own log) that goes with a failure.
//
// The connection log always completes, with an empty text when nothing could be read,
// so every report that waits for it is sent.
class TelemetryConnectionReports final
    : public ConnectionReports,
      public std::enable_shared_from_this<TelemetryConnectionReports> {
 public:
  // The daemon's export of the system log for these tool arguments (its bytes, or an
  // error); may complete on any thread.
  using LogExport = std::function<void(
      const std::vector<std::string>& arguments,
      std::function<void(const std::optional<std::string>& log, const platform::OptionalError&)>)>;
  // The agent's own log since a time (seconds since 1970), at most so many messages.
  using ApplicationLogTail = std::function<std::string(double startTime, std::int64_t maxMessages)>;
  // Makes the serial queue that one disconnect report is sent on.
  using QueueFactory = std::function<std::shared_ptr<platform::DispatchQueue>(std::string label)>;

  struct Dependencies {
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<CorrelationId> correlationId;
    std::shared_ptr<CaptivePortal> captivePortal;
    std::shared_ptr<Reachability> reachability;
    std::shared_ptr<VpnConnectionIpInfo> ipInfo;
    std::shared_ptr<VpnProbe> vpnProbe;
    LogExport logExport;
    ApplicationLogTail applicationLogTail;
    // The agent's bundle identifier; its second and third parts name the product's
    // processes in the log predicate.
    std::string bundleIdentifier;
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    QueueFactory makeQueue;  // none: a new DispatchQueue of its own
  };

  static constexpr const char* kDisconnectQueueLabel =
      "com.korvel.osx.halcyra.reportDisconnectEvent";
  // The connect-failure report's own captive-portal check.
  static constexpr double kPortalCheckTimeout = 5.0;
  // Messages of the agent's own log that go with the system log.
  static constexpr std::int64_t kApplicationLogMessages = 15;

  explicit TelemetryConnectionReports(Dependencies dependencies);

  void reportConnectFailed(const ConnectionReportContext& context, std::int64_t errorCode,
                           std::int64_t statusNew, ConnectFailedCompletion completion) override;
  void reportDisconnectEvent(const ConnectionReportContext& context,
                             bool disconnectUnderWay) override;
  void connectionLog(std::int64_t startTime, LogCompletion completion) override;

  // The log tool's arguments for the log since `startTime`, `now` being the time now.
  std::vector<std::string> logArguments(std::int64_t startTime, std::int64_t now) const;
  // The log tool's predicate: the VPN's senders and the product's own processes.
  static std::string logPredicate(std::string_view bundleIdentifier);

 private:
  std::int32_t durationFrom(platform::Clock::WallTime start) const;
  std::shared_ptr<platform::DispatchQueue> disconnectQueue() const;

  const Dependencies deps_;
};

}  // namespace quillet
