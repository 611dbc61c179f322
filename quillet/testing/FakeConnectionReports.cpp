/*
 * Records connection reports. Each context is flattened into a dictionary, so the recorded
 * arguments compare as plain values. Failed connects and log requests pass their completion to a
 * scripted answer; disconnect events take no completion and are only recorded.
 */
#include "quillet/testing/FakeConnectionReports.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

namespace {

// An absent fqdn becomes a default PropertyValue, so the "fqdn" key is always present, either with
// that default or with the name.
platform::PropertyValue recordedContext(const ConnectionReportContext& context) {
  return platform::PropertyValue::Dictionary{
      {"sourceType", recordedValue(context.sourceType)},
      {"start", recordedValue(context.start)},
      {"vpnTechnology", recordedValue(context.vpnTechnology)},
      {"fqdn", context.fqdn ? recordedValue(*context.fqdn) : platform::PropertyValue()},
      {"reason", recordedValue(context.reason)},
      {"syslogStart", recordedValue(context.syslogStart)}};
}

}  // namespace

FakeConnectionReports::FakeConnectionReports(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeConnectionReports::reportConnectFailed(const ConnectionReportContext& context,
                                                std::int64_t errorCode, std::int64_t statusNew,
                                                ConnectFailedCompletion completion) {
  recorder.record("reportConnectFailed",
                  {recordedContext(context), recordedValue(errorCode), recordedValue(statusNew)});
  reportConnectFailedAnswer.handle(std::move(completion));
}

// No completion exists for this operation, so nothing waits for the test.
void FakeConnectionReports::reportDisconnectEvent(const ConnectionReportContext& context,
                                                  bool disconnectUnderWay) {
  recorder.record("reportDisconnectEvent",
                  {recordedContext(context), recordedValue(disconnectUnderWay)});
}

void FakeConnectionReports::connectionLog(std::int64_t startTime, LogCompletion completion) {
  recorder.record("connectionLog", {recordedValue(startTime)});
  connectionLogAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
