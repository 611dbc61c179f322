/*
 * Adapts the window model to the platform window server by copying the main screen and the
 * on-screen windows into plain descriptions.
 */
#include "platform/appkit/HeadlessWindowServer.h"

#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

std::vector<platform::Screen> HeadlessWindowServer::screens() const {
  const Screen main = Screen::mainScreen();
  return {platform::Screen{main.frame(), main.visibleFrame()}};
}

std::vector<platform::WindowDescription> HeadlessWindowServer::onScreenWindows() const {
  std::vector<platform::WindowDescription> windows;
  for (const auto& window : Window::onScreenWindows()) {
    // Only the title and frame are filled; the middle field stays default.
    windows.push_back({window->title(), {}, window->frame()});
  }
  return windows;
}

}  // namespace platform::appkit
