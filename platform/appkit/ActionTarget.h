#pragma once

#include <string>

namespace platform::appkit {

class ActionSender;

// The receiver of a control's action: the action is a name, dispatched by the target
// itself, so that a control can show which action it sends.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;

  // Performs `action` for `sender`; false when the target has no such action.
  virtual bool performAction(const std::string& action, ActionSender& sender) = 0;
};

}  // namespace platform::appkit
