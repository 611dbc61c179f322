/*
 * Implements a probe double that records each reported failed connect with its correlation id and
 * does nothing more.
 */
#include "quillet/testing/FakeVpnProbe.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeVpnProbe::FakeVpnProbe(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeVpnProbe::connectionFailedWithCorrelationId(const std::string& correlationId) {
  recorder.record("connectionFailedWithCorrelationId", {recordedValue(correlationId)});
}

}  // namespace quillet::testing
