#pragma once

#include "quillet/contracts/ABTestsDebugController.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

class FakeABTestsDebugController : public ABTestsDebugController, public CallRecorder {
 public:
  FakeABTestsDebugController() = default;

  void orderWindowFrontRegardless() override { record("orderWindowFrontRegardless"); }
};

}  // namespace quillet::testing
