#pragma once

namespace platform::appkit {

// Anything that sends an action to a target: menu items and buttons.
class ActionSender {
 public:
  virtual ~ActionSender() = default;
};

}  // namespace platform::appkit
