/*
 * Lets a frameless window be dragged by its content. A mouse-down records the grab point, and each
 * drag moves the window so that point stays under the pointer.
 */
#include "quillet/ui/BorderlessWindow.h"

#include "platform/appkit/Screen.h"

namespace quillet::ui {

using platform::appkit::Point;

BorderlessWindow::BorderlessWindow(platform::appkit::Rect contentRect, unsigned)
    : Window({}, contentRect, 0) {}

Point BorderlessWindow::initialLocation() const {
  std::lock_guard lock(mutex_);
  return initialLocation_;
}

void BorderlessWindow::setInitialLocation(Point location) {
  std::lock_guard lock(mutex_);
  initialLocation_ = location;
}

void BorderlessWindow::mouseDown(Point locationInWindow) {
  if (dragAndDropEnabled_) setInitialLocation(locationInWindow);
}

void BorderlessWindow::mouseDragged(Point locationInWindow) {
  if (!dragAndDropEnabled_) return;
  const auto& current = frame();
  const Point initial = initialLocation();
  Point origin{current.origin.x + locationInWindow.x - initial.x,
               current.origin.y + locationInWindow.y - initial.y};
  // Only the top edge is kept on screen. Example: visible maxY 900, height 200, proposed y 750
  // becomes 700; the other edges are not checked.
  const auto visible = platform::appkit::Screen::mainScreen().visibleFrame();
  if (origin.y + current.size.height > visible.maxY())
    origin.y = visible.maxY() - current.size.height;
  setFrameOrigin(origin);
}

}  // namespace quillet::ui
