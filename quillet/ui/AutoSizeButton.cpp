/*
 * Sizes a button to its title plus padding on both sides and keeps it placed by its flexible
 * margin. Any title or state change refits it. A linked view is shifted by the same amount, and an
 * optional cursor covers the whole button. The user data and cursor slots are read and written
 * under a mutex, so they can be used from any thread.
 */
#include "quillet/ui/AutoSizeButton.h"

#include <algorithm>

namespace quillet::ui {

using platform::appkit::Rect;

AutoSizeButton::AutoSizeButton(Rect frame) : Button({}, {}, frame) { initialize(); }

std::any AutoSizeButton::userData() const {
  std::lock_guard lock(mutex_);
  return userData_;
}

void AutoSizeButton::setUserData(std::any data) {
  std::lock_guard lock(mutex_);
  userData_ = std::move(data);
}

std::shared_ptr<const platform::appkit::Cursor> AutoSizeButton::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void AutoSizeButton::setCursor(std::shared_ptr<const platform::appkit::Cursor> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = std::move(cursor);
}

// An empty title measures 0, so the button is then just its two paddings wide.
double AutoSizeButton::widthByTitle() const {
  const auto& font = cell()->font();
  double width = font.widthOf(title());
  if (!alternateTitle().empty()) width = std::max(width, font.widthOf(alternateTitle()));
  return width + 2 * paddingWidth_;
}

void AutoSizeButton::sizeToFit() {
  const Rect old = frame();
  const double width = widthByTitle();
  Rect fitted = old;
  fitted.size.width = width;
  // Only the left margin flexible keeps the right edge; only the right keeps the left edge; both
  // or neither keep the centre. Example: old x 100, width 80, new width 100 gives x 80 with a
  // flexible left margin and x 90 when centred.
  switch (autoresizingMask() & (platform::appkit::kMinXMargin | platform::appkit::kMaxXMargin)) {
    case platform::appkit::kMaxXMargin:
      break;
    case platform::appkit::kMinXMargin:
      fitted.origin.x = old.origin.x + old.size.width - width;
      break;
    default:
      fitted.origin.x = old.origin.x + (old.size.width - width) * 0.5;
      break;
  }
  setFrame(fitted);
  // The height and y never change here, so the linked view only moves sideways; an expired view is
  // skipped.
  if (auto moved = onSizeToFitMovedView_.lock()) {
    auto origin = moved->frame().origin;
    origin.x += fitted.origin.x - old.origin.x;
    origin.y += fitted.origin.y - old.origin.y;
    moved->setFrameOrigin(origin);
  }
  setNeedsDisplay();
}

void AutoSizeButton::setTitle(std::string title) {
  Button::setTitle(std::move(title));
  sizeToFit();
}

void AutoSizeButton::setState(int state) {
  Button::setState(state);
  sizeToFit();
}

// With a cursor set, the button's own cursor rects are skipped and the cursor covers its bounds.
void AutoSizeButton::resetCursorRects() {
  auto current = cursor();
  if (!current) {
    Button::resetCursorRects();
    return;
  }
  View::resetCursorRects();
  addCursorRect(bounds(), std::move(current));
}

void AutoSizeButton::centerHorizontallyByView(const platform::appkit::View* view) {
  // Example: a view at x 0, width 420, and a 100-point button give x 160; with no view the
  // button's centre lands on x 0.
  const Rect target = view ? view->frame() : Rect{};
  setFrameOrigin(
      {target.origin.x + target.size.width * 0.5 - frame().size.width * 0.5, frame().origin.y});
}

}  // namespace quillet::ui
