#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/ConnectionReports.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording connection reports. A context records as {"sourceType", "start", "vpnTechnology",
// "fqdn" (null when none), "reason", "syslogStart"}. Completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread.
class FakeConnectionReports final : public ConnectionReports {
 public:
  explicit FakeConnectionReports(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void reportConnectFailed(const ConnectionReportContext& context, std::int64_t errorCode,
                           std::int64_t statusNew, ConnectFailedCompletion completion) override;
  void reportDisconnectEvent(const ConnectionReportContext& context,
                             bool disconnectUnderWay) override;
  void connectionLog(std::int64_t startTime, LogCompletion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<ConnectFailedCompletion> reportConnectFailedAnswer{recorder};
  ScriptedCompletion<LogCompletion> connectionLogAnswer{recorder};
};

}  // namespace quillet::testing
