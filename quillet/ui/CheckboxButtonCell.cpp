/*
 * Draws checkbox cells with the product's images, shifting the title past the image and dimming
 * both when the cell is disabled.
 */
#include "quillet/ui/CheckboxButtonCell.h"

#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Image.h"

namespace quillet::ui {

CheckboxButtonCell::Rect CheckboxButtonCell::titleRectForBounds(Rect bounds) const {
  Rect rect = ButtonCell::titleRectForBounds(bounds);
  if (!image()) return rect;
  // The title starts 8 points right of the image and keeps its right edge. Example: title x 0,
  // width 100, image maxX 16 gives x 24, width 76.
  const double left = imageRectForBounds(bounds).maxX() + 8;
  rect.size.width -= left - rect.origin.x;
  rect.origin.x = left;
  return rect;
}

void CheckboxButtonCell::drawImage(const std::shared_ptr<const platform::appkit::Image>& image,
                                   Rect frame, platform::appkit::GraphicsContext& context) {
  std::shared_ptr<const platform::appkit::Image> shown = image;
  // Without a bundle, or without a "-dis" image in it, the given image is drawn as is.
  if (!isEnabled() && image && bundle_) {
    if (auto disabled = platform::appkit::Image::named(image->name() + "-dis", *bundle_))
      shown = std::move(disabled);
  }
  context.drawImage(std::move(shown), frame);
}

CheckboxButtonCell::Rect CheckboxButtonCell::drawTitle(const std::string& title, Rect frame,
                                                       platform::appkit::GraphicsContext& context) {
  context.drawText(title,
                   isEnabled() ? platform::appkit::Color::controlText()
                               : platform::appkit::Color::disabledControlText(),
                   frame);
  return frame;
}

}  // namespace quillet::ui
