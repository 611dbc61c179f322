/*
 * Coalesces display requests from any thread into one main-queue task, which takes the status bar
 * picture and writes it only when it changed.
 */
#include "platform/appkit/MenuBarScreen.h"

#include <utility>

#include "platform/appkit/MenuBarDump.h"
#include "platform/appkit/StatusBar.h"

namespace platform::appkit {

std::shared_ptr<MenuBarScreen> MenuBarScreen::create(std::shared_ptr<const StatusBar> bar,
                                                     std::shared_ptr<DispatchQueue> mainQueue,
                                                     Writer writer) {
  // The constructor is private, so every screen is owned by a shared_ptr, as weak_from_this in
  // setNeedsDisplay requires.
  return std::shared_ptr<MenuBarScreen>(
      new MenuBarScreen(std::move(bar), std::move(mainQueue), std::move(writer)));
}

MenuBarScreen::MenuBarScreen(std::shared_ptr<const StatusBar> bar,
                             std::shared_ptr<DispatchQueue> mainQueue, Writer writer)
    : bar_(std::move(bar)), mainQueue_(std::move(mainQueue)), writer_(std::move(writer)) {}

void MenuBarScreen::setNeedsDisplay() {
  // exchange returns the old flag, so only the first request since the last display queues a task.
  if (displayQueued_.exchange(true)) return;
  mainQueue_->async([weak = weak_from_this()] {
    // The weak capture lets the screen be destroyed before the task runs; the task then does
    // nothing.
    if (const auto self = weak.lock()) {
      // Cleared before display, so a change made while displaying queues another pass.
      self->displayQueued_ = false;
      self->display();
    }
  });
}

void MenuBarScreen::display() {
  std::string picture = describeStatusBar(*bar_);
  if (picture == shown_) return;
  shown_ = std::move(picture);
  writer_(shown_);
}

}  // namespace platform::appkit
