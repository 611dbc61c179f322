#pragma once

#include <mutex>

#include "platform/appkit/Window.h"

namespace quillet::ui {

// A window without frame or title bar that can still become key and, when enabled,
// follows mouse drags on its content without its top edge leaving the visible screen.
class BorderlessWindow : public platform::appkit::Window {
 public:
  // Whatever style is asked for, the window has none.
  explicit BorderlessWindow(platform::appkit::Rect contentRect = {}, unsigned styleMask = 0);

  bool canBecomeKeyWindow() const override { return true; }

  bool dragAndDropEnabled() const { return dragAndDropEnabled_; }
  void setDragAndDropEnabled(bool enabled) { dragAndDropEnabled_ = enabled; }
  platform::appkit::Point initialLocation() const;
  void setInitialLocation(platform::appkit::Point location);

  // Locations are in window coordinates.
  void mouseDown(platform::appkit::Point locationInWindow);
  void mouseDragged(platform::appkit::Point locationInWindow);

 private:
  bool dragAndDropEnabled_ = false;
  mutable std::mutex mutex_;
  platform::appkit::Point initialLocation_;
};

}  // namespace quillet::ui
