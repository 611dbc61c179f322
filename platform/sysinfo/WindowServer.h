#pragma once

#include <string>
#include <vector>

#include "platform/sysinfo/Geometry.h"

namespace platform {

// One display: its whole frame and the part windows may use (without menu bar and dock).
struct Screen {
  Rect frame;
  Rect visibleFrame;

  bool operator==(const Screen&) const = default;
};

// A window that is on screen, as the window list describes it.
struct WindowDescription {
  // Empty when the window has no name, or its owner none.
  std::string name;
  std::string ownerName;
  Rect bounds;

  bool operator==(const WindowDescription&) const = default;
};

// What the window system knows about the displays and the windows on them. This host
// has no window system of its own: the headless window model implements this, and
// where none is given there are no screens and no windows.
class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // The main screen first.
  virtual std::vector<Screen> screens() const = 0;
  // Front to back; desktop elements (the desktop picture, its icons) left out.
  virtual std::vector<WindowDescription> onScreenWindows() const = 0;
};

}  // namespace platform
