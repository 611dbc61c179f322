#pragma once

#include <vector>

#include "platform/sysinfo/WindowServer.h"

namespace platform::appkit {

// The window server of this headless system: the main screen of the window model and the
// process's windows on screen, named by their titles. No other application's windows are
// known here.
class HeadlessWindowServer final : public platform::WindowServer {
 public:
  std::vector<platform::Screen> screens() const override;
  // Front to back; untitled windows have no name.
  std::vector<platform::WindowDescription> onScreenWindows() const override;
};

}  // namespace platform::appkit
