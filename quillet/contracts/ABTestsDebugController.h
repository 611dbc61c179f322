#pragma once

namespace quillet {

// The A/B-tests debug window, a developer's aid.
class ABTestsDebugController {
 public:
  virtual ~ABTestsDebugController() = default;

  // Brings the window to the front, whichever application is active.
  virtual void orderWindowFrontRegardless() = 0;
};

}  // namespace quillet
