#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/SpeedTest.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording speed test. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread. A test hands out results through startWithLocationsResult.completeNext(result).
class FakeSpeedTest final : public SpeedTest {
 public:
  explicit FakeSpeedTest(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void startWithLocations(const std::vector<std::shared_ptr<const HLCLocation>>& locations,
                          ResultHandler result, Completion completion) override;
  void stopWithCompletion(Completion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<ResultHandler> startWithLocationsResult{recorder};
  ScriptedCompletion<Completion> startWithLocationsAnswer{recorder};
  ScriptedCompletion<Completion> stopWithCompletionAnswer{recorder};
};

}  // namespace quillet::testing
