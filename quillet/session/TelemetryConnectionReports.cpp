/*
 * Turns connection failures and drops into telemetry events for the PemmitClient.
 * reportConnectFailed() takes the duration and reachability at the moment of failure, asks the
 * captive-portal detector and classifies the failure as captive portal, no internet or a racoon
 * failure. It then sends one event and posts an error and disconnect reason to the completion on
 * the main queue. reportDisconnectEvent() picks one of three event shapes and sends it on a fresh
 * disconnect queue. The racoon cases attach a log from connectionLog(), which runs the injected
 * log export with arguments from logArguments() and logPredicate() and may prepend the application
 * log's tail.
 */
#include "quillet/session/TelemetryConnectionReports.h"

#include <chrono>
#include <utility>

#include "common/localization/Localization.h"
#include "platform/runtime/Utf8.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/session/VpnConnection.h"

namespace quillet {
namespace {

// Connect-failure and disconnect event arguments.
constexpr std::int32_t kSourceSystem = 2;
// Used with kSourceSystem for the drops the system raised, which have no connection duration to
// report.
constexpr std::int32_t kNoDuration = -1;
constexpr std::int32_t kSeverityError = 1;
constexpr std::int32_t kSeverityWarning = 2;
constexpr std::int64_t kErrorCodeNoInternet = 3;
constexpr std::int64_t kErrorCodeCaptivePortal = 4;
constexpr std::int64_t kErrorCodeRacoon = 50;
// Disconnect reasons the reports set or read.
constexpr std::int32_t kDisconnectFailed = 9;
constexpr std::int32_t kDisconnectUnreachable = 10;
constexpr std::int32_t kDisconnectCaptivePortal = 11;
constexpr std::int32_t kDisconnectDropped = 4;
constexpr std::int32_t kDisconnectDroppedUnreachable = 5;
constexpr std::int32_t kDisconnectOtherSession = 6;

// The log's bytes as text; a byte that starts no valid sequence becomes U+FFFD, so the
// rest of the log survives and the event carries valid text.
std::string decodeUtf8(std::string_view bytes) {
  // Valid text is copied whole; only invalid input goes through the byte-by-byte pass.
  if (platform::isValidUtf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte sets the length to try: below 0x80 one, from 0xF0 four, from 0xE0 three, else
    // two, so a stray continuation byte tries two and fails the check. Example: the bytes 61 C3 28
    // give "a", then U+FFFD for C3 since C3 28 is invalid, then "("; a sequence cut off by the end
    // also fails one byte at a time.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view sequence = bytes.substr(i, length);
    if (sequence.size() == length && platform::isValidUtf8(sequence)) {
      text += sequence;
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

PemmitClient::Text textOrNone(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::int64_t wallSeconds(platform::Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

TelemetryConnectionReports::TelemetryConnectionReports(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

std::int32_t TelemetryConnectionReports::durationFrom(platform::Clock::WallTime start) const {
  return session::VpnConnection::duration(start, deps_.mainQueue->clock()->wallNow());
}

std::shared_ptr<platform::DispatchQueue> TelemetryConnectionReports::disconnectQueue() const {
  // Makes a new queue on each call, through the injected factory when there is one.
  return deps_.makeQueue ? deps_.makeQueue(kDisconnectQueueLabel)
                         : platform::DispatchQueue::create(kDisconnectQueueLabel);
}

void TelemetryConnectionReports::reportConnectFailed(const ConnectionReportContext& context,
                                                     std::int64_t errorCode, std::int64_t statusNew,
                                                     ConnectFailedCompletion completion) {
  // Duration and both reachability readings are taken now, before the detector's wait, so the
  // event reflects the state at the failure.
  const std::int32_t duration = durationFrom(context.start);
  const std::uint32_t flags = deps_.reachability->flags();
  const bool networkReachable = deps_.reachability->networkReachable();
  std::weak_ptr<TelemetryConnectionReports> weak = weak_from_this();
  deps_.captivePortal->detectWithTimeout(
      kPortalCheckTimeout, [weak, context, errorCode, statusNew, duration, flags, networkReachable,
                            completion = std::move(completion)](
                               bool isCaptivePortal, const platform::OptionalError& portalError) {
        const auto self = weak.lock();
        // If the reports are gone when the detector answers, no event is sent and the completion
        // is never called.
        if (!self) return;
        const Dependencies& deps = self->deps_;
        // One identifier per failure, shared by the log line, the event and, in the racoon case,
        // the probe.
        const std::string correlationId = deps.correlationId->generate();
        AgentLog("VPN probe correlation ID:%s", correlationId.c_str());
        // Holds the client itself: the log may arrive after the reports are gone.
        const auto sendFailure = [pemmitClient = deps.pemmitClient, context, duration, flags,
                                  correlationId](std::int64_t code, std::int32_t severity,
                                                 PemmitClient::Text description,
                                                 PemmitClient::Text log) {
          pemmitClient->connectFailEvent(context.sourceType, duration, context.vpnTechnology, flags,
                                         correlationId, context.fqdn, std::nullopt, context.reason,
                                         code, 0, severity, std::move(description), std::move(log));
        };

        platform::Error error;
        std::int32_t disconnectReason;
        // A captive portal outranks the rest; then any detector error, or a network unreachable at
        // the failure, counts as no internet; only a reachable network with a clean detection is
        // put down to racoon.
        if (isCaptivePortal) {
          error = HalcyraErrorDomain::make(HalcyraErrorDomain::kCaptivePortal);
          AgentLog("Connect failed, captive portal");
          disconnectReason = kDisconnectCaptivePortal;
          sendFailure(kErrorCodeCaptivePortal, kSeverityWarning, "Captive portal", std::nullopt);
        } else if (portalError || !networkReachable) {
          // A detector error with code 1 is passed on unchanged, any other or none becomes
          // kNoInternetConnection, and the event's description prefers the detector's own text.
          error = portalError && portalError->code == 1
                      ? *portalError
                      : HalcyraErrorDomain::make(HalcyraErrorDomain::kNoInternetConnection);
          AgentLog("Connect failed, no internet connection");
          disconnectReason = kDisconnectUnreachable;
          sendFailure(kErrorCodeNoInternet, kSeverityWarning,
                      portalError && !portalError->description.empty()
                          ? portalError->description
                          : std::string("No internet connection"),
                      std::nullopt);
        } else {
          AgentLog("Connect failed due to Racoon error, new state: %ld",
                   static_cast<long>(statusNew));
          disconnectReason = kDisconnectFailed;
          const std::string description =
              "Racoon connect failed / new state :" + std::to_string(statusNew);
          // This event waits for the log export and may go out after the completion has run; the
          // caller's errorCode is used only here.
          self->connectionLog(
              context.syslogStart, [sendFailure, errorCode, description](const std::string& log) {
                sendFailure(errorCode, kSeverityError, description, textOrNone(log));
              });
          error = HalcyraErrorDomain::make(
              HalcyraErrorDomain::kConnectFailed,
              common::Localization::L("ConnectionErrorConnect", std::string("Localizable")));
          deps.vpnProbe->connectionFailedWithCorrelationId(correlationId);
        }
        // Posted to the main queue in every branch, without waiting for the log.
        deps.mainQueue->async(
            [completion, error, disconnectReason] { completion(error, disconnectReason); });
      });
}

void TelemetryConnectionReports::reportDisconnectEvent(const ConnectionReportContext& context,
                                                       bool disconnectUnderWay) {
  // Flags and the public address are read at call time; the sender copies the dependencies, so
  // queued events outlive the reports.
  const std::uint32_t flags = deps_.reachability->flags();
  const PemmitClient::Text publicAddress = deps_.ipInfo->publicIpAddress();
  const auto send = [deps = deps_, context, flags, publicAddress](
                        std::shared_ptr<platform::DispatchQueue> queue, std::int32_t source,
                        std::int32_t duration, std::int32_t disconnectReason,
                        std::int64_t errorCode, std::int32_t severity,
                        PemmitClient::Text description, PemmitClient::Text log) {
    queue->async([deps, context, flags, publicAddress, source, duration, disconnectReason,
                  errorCode, severity, description, log] {
      deps.pemmitClient->disconnectEvent(
          source, duration, context.vpnTechnology, flags, deps.correlationId->generate(),
          context.fqdn, publicAddress, disconnectReason, errorCode, 0, severity, description, log);
    });
  };

  // A disconnect under way reports its own reason and duration; a drop while the network is
  // reachable is a racoon error with its log; a drop while unreachable is a no-internet warning.
  // The last two report as system events without duration.
  if (disconnectUnderWay) {
    // Another session's disconnect: the session that asked for it reports it.
    if (context.reason == kDisconnectOtherSession) return;
    send(disconnectQueue(), context.sourceType, durationFrom(context.start), context.reason, 0,
         kSeverityWarning, std::nullopt, std::nullopt);
  } else if (deps_.reachability->networkReachable()) {
    // The queue is made before the export starts, and the event is sent on it once the log
    // arrives.
    connectionLog(context.syslogStart, [send, queue = disconnectQueue()](const std::string& log) {
      send(queue, kSourceSystem, kNoDuration, kDisconnectDropped, kErrorCodeRacoon, kSeverityError,
           "Racoon error", textOrNone(log));
    });
  } else {
    send(disconnectQueue(), kSourceSystem, kNoDuration, kDisconnectDroppedUnreachable,
         kErrorCodeNoInternet, kSeverityWarning, "No internet connection", std::nullopt);
  }
}

std::string TelemetryConnectionReports::logPredicate(std::string_view bundleIdentifier) {
  // The second and third dot-separated parts; missing parts are empty.
  std::vector<std::string_view> parts;
  // Splits at every dot; with no dot left, the substring runs to the end. Example:
  // "com.sample.agent" gives process like "sample.agent", and "agent" alone gives ".".
  for (std::size_t begin = 0;;) {
    const std::size_t dot = bundleIdentifier.find('.', begin);
    parts.push_back(bundleIdentifier.substr(begin, dot - begin));
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  const std::string_view second = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view third = parts.size() > 2 ? parts[2] : std::string_view();
  return "subsystem == \"com.apple.networkextension\" or process == \"racoon\"or (process like \"" +
         std::string(second) + "." + std::string(third) +
         "\" and !(subsystem like \"com.apple*\"))";
}

std::vector<std::string> TelemetryConnectionReports::logArguments(std::int64_t startTime,
                                                                  std::int64_t now) const {
  // Whole minutes since the start plus two, so the window reaches back past the truncated
  // remainder: a start 250 s ago gives 4 + 2, so --last 6m.
  const std::int64_t minutes = (now - startTime) / 60 + 2;
  return {"show",    "--predicate", logPredicate(deps_.bundleIdentifier), "--style", "syslog",
          "--debug", "--last",      std::to_string(minutes) + "m"};
}

void TelemetryConnectionReports::connectionLog(std::int64_t startTime, LogCompletion completion) {
  const auto arguments = logArguments(startTime, wallSeconds(deps_.mainQueue->clock()->wallNow()));
  std::weak_ptr<TelemetryConnectionReports> weak = weak_from_this();
  // Without an export the completion runs at once on the caller's thread with an empty log.
  if (!deps_.logExport) {
    completion(std::string());
    return;
  }
  deps_.logExport(
      arguments, [weak, startTime, completion = std::move(completion)](
                     const std::optional<std::string>& log, const platform::OptionalError&) {
        // The export's error is ignored; a missing or empty log gives an empty string, and no
        // application log is added then either.
        if (!log || log->empty()) {
          completion(std::string());
          return;
        }
        const std::string systemLog = decodeUtf8(*log);
        const auto self = weak.lock();
        // The application tail is read only while the reports still exist and a tail reader was
        // injected, given the same start time and kApplicationLogMessages.
        const std::string tail = self && self->deps_.applicationLogTail
                                     ? self->deps_.applicationLogTail(
                                           static_cast<double>(startTime), kApplicationLogMessages)
                                     : std::string();
        // With a tail, both logs go out under headings, application first; without one, the system
        // log alone.
        if (tail.empty()) {
          completion(systemLog);
        } else {
          completion("APPLICATION LOG:\n" + tail + "\nSYSTEM LOG:\n" + systemLog);
        }
      });
}

}  // namespace quillet
