/*
 * Records each speed-test call with its locations, then hands the result handler and the
 * completions to scripted answers, which hold them until the test answers.
 */
#include "quillet/testing/FakeSpeedTest.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeSpeedTest::FakeSpeedTest(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeSpeedTest::startWithLocations(
    const std::vector<std::shared_ptr<const HLCLocation>>& locations, ResultHandler result,
    Completion completion) {
  recorder.record("startWithLocations", {recordedValue(locations)});
  // The result handler and the completion go to separate scripted answers, so a test can answer
  // each on its own.
  startWithLocationsResult.handle(std::move(result));
  startWithLocationsAnswer.handle(std::move(completion));
}

void FakeSpeedTest::stopWithCompletion(Completion completion) {
  recorder.record("stopWithCompletion");
  stopWithCompletionAnswer.handle(std::move(completion));
}

}  // namespace quillet::testing
