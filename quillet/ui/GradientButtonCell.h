#pragma once

#include <optional>
#include <string>

#include "platform/appkit/ButtonCell.h"

namespace quillet::ui {

// A button cell with a rounded gradient bezel, a frame line and a coloured title; the
// defaults follow the appearance current when the cell is made.
class GradientButtonCell : public platform::appkit::ButtonCell {
 public:
  using Color = platform::appkit::Color;
  using Rect = platform::appkit::Rect;

  GradientButtonCell() { initialization(); }

  double topLeftCornerRadius = 3.0;
  double topRightCornerRadius = 3.0;
  double bottomLeftCornerRadius = 3.0;
  double bottomRightCornerRadius = 3.0;
  bool bottomLineOnly = false;
  double lineWidth = 0.5;
  Color gradientStartingColor;
  Color gradientEndColor;
  std::optional<Color> gradientDisabledStartingColor;
  std::optional<Color> gradientDisabledEndColor;
  Color gradientHighlightedMultiplier{0.9, 0.9, 0.9, 1};
  Color lineColor;
  Color titleColor = Color::controlText();
  std::optional<Color> titleHighlightedColor;

  // The product's flat alert button: white, square, a 2-point grey line at the
  // bottom; pressed, it fills with the product blue and its title turns white.
  void setVyrAlertStyle();

  void drawBezelWithFrame(Rect frame, platform::appkit::GraphicsContext& context) override;
  Rect titleRectForBounds(Rect bounds) const override;
  Rect drawTitle(const std::string& title, Rect frame,
                 platform::appkit::GraphicsContext& context) override;

 private:
  void initialization();
};

}  // namespace quillet::ui
