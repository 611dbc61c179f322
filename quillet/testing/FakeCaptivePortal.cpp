/*
 * Records detectWithTimeout with its timeout and leaves the completion to detectWithTimeoutAnswer.
 * host() returns hostValue without recording.
 */
#include "quillet/testing/FakeCaptivePortal.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeCaptivePortal::FakeCaptivePortal(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

std::string FakeCaptivePortal::host() const { return hostValue; }

void FakeCaptivePortal::detectWithTimeout(double seconds, DetectCompletion completion) {
  recorder.record("detectWithTimeout", {recordedValue(seconds)});
  detectWithTimeoutAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
