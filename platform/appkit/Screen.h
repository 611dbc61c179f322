#pragma once

#include <mutex>

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// The display: its whole frame and the part not taken by the menu bar and the dock.
class Screen {
 public:
  Screen(Rect frame, Rect visibleFrame) : frame_(frame), visibleFrame_(visibleFrame) {}

  const Rect& frame() const { return frame_; }
  const Rect& visibleFrame() const { return visibleFrame_; }

  // The screen with the menu bar: 1440 × 900 with a 25-point menu bar unless set.
  static Screen mainScreen();
  static void setMainScreen(Screen screen);

 private:
  Rect frame_;
  Rect visibleFrame_;
};

}  // namespace platform::appkit
