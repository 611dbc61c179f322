#pragma once

#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// One on-screen window of any application, as the window server lists it.
struct WindowListEntry {
  std::string name;
  // The owning application's name; empty when unknown.
  std::string ownerName;
  Rect bounds;
};

// The windows on screen, front to back, desktop elements left out. This headless system
// has no window server of its own, so the agent's list is given to it.
class WindowList {
 public:
  virtual ~WindowList() = default;
  virtual std::vector<WindowListEntry> onScreenWindows() const = 0;
};

}  // namespace platform::appkit
