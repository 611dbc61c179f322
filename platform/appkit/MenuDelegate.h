#pragma once

namespace platform::appkit {

class Menu;

// Told by a menu about to be shown.
class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;

  virtual void menuWillOpen(Menu& menu) = 0;
};

}  // namespace platform::appkit
