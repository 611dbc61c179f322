/*
 * Draws a button bezel as a corner-rounded gradient with a frame line or only a bottom line, plus
 * a title coloured by state. Construction picks light or dark defaults, and setVyrAlertStyle then
 * overrides them for the alert's flat buttons. Drawing reads the public fields each time, so
 * changes show on the next redraw.
 */
#include "quillet/ui/GradientButtonCell.h"

#include "platform/appkit/Appearance.h"
#include "platform/appkit/BezierPath.h"
#include "platform/appkit/GraphicsContext.h"

namespace quillet::ui {

using platform::appkit::BezierPath;

void GradientButtonCell::initialization() {
  topLeftCornerRadius = topRightCornerRadius = bottomLeftCornerRadius = bottomRightCornerRadius =
      3.0;
  bottomLineOnly = false;
  lineWidth = 0.5;
  // The appearance is read once here; a later appearance change does not recolour an existing
  // cell.
  const bool light =
      platform::appkit::Appearance::currentName() == platform::appkit::Appearance::kAqua;
  gradientStartingColor = light ? Color::rgb255(247, 248, 250) : Color::rgb255(97, 98, 100);
  gradientEndColor = light ? Color::rgb255(210, 211, 213) : Color::rgb255(60, 61, 63);
  gradientDisabledStartingColor.reset();
  gradientDisabledEndColor.reset();
  gradientHighlightedMultiplier = {0.9, 0.9, 0.9, 1};
  lineColor = light ? Color::rgb255(102, 110, 120) : Color::rgb255(22, 30, 40);
  titleColor = Color::controlText();
  titleHighlightedColor.reset();
}

void GradientButtonCell::setVyrAlertStyle() {
  topLeftCornerRadius = topRightCornerRadius = bottomLeftCornerRadius = bottomRightCornerRadius = 0;
  gradientStartingColor = Color::white();
  gradientEndColor = Color::white();
  // Used as a per-channel multiplier when pressed, so the white gradient becomes exactly this
  // colour.
  gradientHighlightedMultiplier = Color::rgb255(112, 136, 159);
  bottomLineOnly = true;
  lineColor = Color::rgb255(213, 213, 213);
  lineWidth = 2.0;
  titleColor = Color::rgb255(61, 88, 112);
  titleHighlightedColor = Color::white();
}

void GradientButtonCell::drawBezelWithFrame(Rect frame,
                                            platform::appkit::GraphicsContext& context) {
  Color start = gradientStartingColor;
  Color end = gradientEndColor;
  double angle = 90;
  // Pressed multiplies each channel by the multiplier, forces full alpha and flips the gradient
  // direction. A disabled cell uses the disabled colours instead.
  if (isHighlighted()) {
    auto multiply = [this](Color color) {
      const Color& m = gradientHighlightedMultiplier;
      return Color{color.red * m.red, color.green * m.green, color.blue * m.blue, 1};
    };
    start = multiply(start);
    end = multiply(end);
    angle = 270;
  } else if (!isEnabled()) {
    // Unset disabled colours are filled once from the enabled ones and kept, so later changes to
    // the enabled colours no longer reach the disabled look.
    if (!gradientDisabledStartingColor) gradientDisabledStartingColor = gradientStartingColor;
    if (!gradientDisabledEndColor) gradientDisabledEndColor = gradientEndColor;
    start = *gradientDisabledStartingColor;
    end = *gradientDisabledEndColor;
  }

  // The edges are inset by half a point (one point on the left) so the stroked line stays inside
  // the frame.
  const double left = frame.minX() + 1;
  const double right = frame.minX() + frame.size.width - 0.5;
  const double top = frame.minY() + 0.5;
  const double bottom = frame.minY() + frame.size.height - 0.5;
  // This part runs along the bottom edge into the bottom-right corner. With bottomLineOnly it is
  // the whole stroke, so only a bottom line is drawn.
  auto begin = [&](BezierPath& path) {
    path.moveTo({left + bottomLeftCornerRadius, bottom});
    path.appendArcFromPoint({right, bottom}, {right, top}, bottomRightCornerRadius);
  };
  auto rest = [&](BezierPath& path) {
    path.appendArcFromPoint({right, top}, {left, top}, topRightCornerRadius);
    path.appendArcFromPoint({left, top}, {left, bottom}, topLeftCornerRadius);
    path.appendArcFromPoint({left, bottom}, {right, bottom}, bottomLeftCornerRadius);
  };

  BezierPath fill;
  begin(fill);
  rest(fill);
  context.fillWithGradient(std::move(fill), start, end, angle);

  BezierPath line;
  begin(line);
  if (!bottomLineOnly) rest(line);
  context.stroke(std::move(line), lineColor, lineWidth);
}

GradientButtonCell::Rect GradientButtonCell::titleRectForBounds(Rect bounds) const {
  Rect rect = ButtonCell::titleRectForBounds(bounds);
  // The title is centred vertically and raised one point. Example: bounds height 38, title height
  // 16 give y at minY plus 10.
  rect.origin.y = bounds.minY() + (bounds.size.height - rect.size.height) * 0.5 - 1;
  return rect;
}

GradientButtonCell::Rect GradientButtonCell::drawTitle(const std::string& title, Rect frame,
                                                       platform::appkit::GraphicsContext& context) {
  Color color = isHighlighted() && titleHighlightedColor ? *titleHighlightedColor : titleColor;
  // Disabled overrides both the normal and the highlighted title colour.
  if (!isEnabled()) color = Color::disabledControlText();
  context.drawText(title, color, frame);
  return frame;
}

}  // namespace quillet::ui
