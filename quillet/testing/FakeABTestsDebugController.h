#pragma once

#include "quillet/contracts/ABTestsDebugController.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

class FakeABTestsDebugController : public ABTestsDebugController {
 public:
  FakeABTestsDebugController() = default;

  void orderWindowFrontRegardless() override { recorder.record("orderWindowFrontRegardless"); }

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
