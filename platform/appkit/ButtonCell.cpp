/*
 * Lays out and draws a button cell: image and title rectangles sit vertically centred on one font
 * line, and drawing is recorded into the graphics context.
 */
#include "platform/appkit/ButtonCell.h"

#include "platform/appkit/GraphicsContext.h"

namespace platform::appkit {

Rect ButtonCell::imageRectForBounds(Rect bounds) const {
  // Without an image the rectangle is empty at the bounds' origin. Example: a 13-point font gives
  // side 15.6, so in bounds 40 high y is minY + 12.2.
  if (!image_) return {bounds.origin, {0, 0}};
  const double side = font_.lineHeight();
  return {{bounds.minX(), bounds.minY() + (bounds.size.height - side) * 0.5}, {side, side}};
}

Rect ButtonCell::titleRectForBounds(Rect bounds) const {
  const double height = font_.lineHeight();
  return {{bounds.minX(), bounds.minY() + (bounds.size.height - height) * 0.5},
          {bounds.size.width, height}};
}

void ButtonCell::drawBezelWithFrame(Rect, GraphicsContext&) {}

void ButtonCell::drawImage(const std::shared_ptr<const Image>& image, Rect frame,
                           GraphicsContext& context) {
  context.drawImage(image, frame);
}

Rect ButtonCell::drawTitle(const std::string& title, Rect frame, GraphicsContext& context) {
  // The colour follows enabled_, so a disabled cell records the disabled text colour.
  context.drawText(title, enabled_ ? Color::controlText() : Color::disabledControlText(), frame);
  return frame;
}

}  // namespace platform::appkit
