#pragma once

#include <memory>
#include <string>

#include "platform/appkit/ButtonCell.h"

namespace platform {
class Bundle;
}

namespace quillet::ui {

// A checkbox cell drawing the product's images: a disabled cell shows the image's
// "<name>-dis" variant when the bundle has one, and a dimmed title.
class CheckboxButtonCell : public platform::appkit::ButtonCell {
 public:
  using Rect = platform::appkit::Rect;

  explicit CheckboxButtonCell(std::shared_ptr<const platform::Bundle> bundle)
      : bundle_(std::move(bundle)) {}

  Rect titleRectForBounds(Rect bounds) const override;
  void drawImage(const std::shared_ptr<const platform::appkit::Image>& image, Rect frame,
                 platform::appkit::GraphicsContext& context) override;
  Rect drawTitle(const std::string& title, Rect frame,
                 platform::appkit::GraphicsContext& context) override;

 private:
  const std::shared_ptr<const platform::Bundle> bundle_;
};

}  // namespace quillet::ui
