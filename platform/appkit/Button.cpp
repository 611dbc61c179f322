/*
 * Builds a button whose titles live in its cell, lets the cell be swapped without losing them, and
 * turns a click into an action sent to the target.
 */
#include "platform/appkit/Button.h"

#include "platform/appkit/ActionTarget.h"

namespace platform::appkit {

Button::Button(std::string title, std::string action, Rect frame)
    : View(frame), action_(std::move(action)) {
  cell_->setTitle(std::move(title));
}

void Button::setCell(std::shared_ptr<ButtonCell> cell) {
  if (!cell) return;
  // Both titles are copied before cell_ is replaced, since the button reads its titles only from
  // its cell.
  cell->setTitle(cell_->title());
  cell->setAlternateTitle(cell_->alternateTitle());
  cell_ = std::move(cell);
}

bool Button::performClick() {
  if (!isEnabled() || action_.empty()) return false;
  auto target = target_.lock();
  return target && target->performAction(action_, *this);
}

}  // namespace platform::appkit
