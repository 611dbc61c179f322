#pragma once

#include <memory>
#include <string>

#include "platform/appkit/Color.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Geometry.h"

namespace platform::appkit {

class GraphicsContext;
class Image;

// What a button shows and how it draws it. The default drawing: the image as a square
// as high as the title line at the left, the title in the rest, in the control text
// colour (disabled: the disabled one).
class ButtonCell {
 public:
  ButtonCell() = default;
  virtual ~ButtonCell() = default;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& alternateTitle() const { return alternateTitle_; }
  void setAlternateTitle(std::string title) { alternateTitle_ = std::move(title); }
  const Font& font() const { return font_; }
  void setFont(Font font) { font_ = std::move(font); }
  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

  virtual Rect imageRectForBounds(Rect bounds) const;
  virtual Rect titleRectForBounds(Rect bounds) const;

  // The drawing steps of a cell: its bezel, its image and its title.
  virtual void drawBezelWithFrame(Rect frame, GraphicsContext& context);
  virtual void drawImage(const std::shared_ptr<const Image>& image, Rect frame,
                         GraphicsContext& context);
  // Answers the rectangle drawn.
  virtual Rect drawTitle(const std::string& title, Rect frame, GraphicsContext& context);

 private:
  std::string title_;
  std::string alternateTitle_;
  Font font_ = Font::systemFont();
  std::shared_ptr<const Image> image_;
  bool enabled_ = true;
  bool highlighted_ = false;
};

}  // namespace platform::appkit
