/*
 * Holds what a status item's button shows: two images, a tool tip and an accessibility identifier,
 * kept as plain stored values that the status bar text dump reads.
 */
#pragma once

#include <memory>
#include <string>

namespace platform::appkit {

class Image;

// The button a status item shows in the menu bar.
class StatusBarButton {
 public:
  // Either image may be null; the dump prints "-" for a null image.
  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
  const std::shared_ptr<const Image>& alternateImage() const { return alternateImage_; }
  void setAlternateImage(std::shared_ptr<const Image> image) { alternateImage_ = std::move(image); }
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }
  // Empty until set; the dump prints it after "id=" without quotes.
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string identifier) {
    accessibilityIdentifier_ = std::move(identifier);
  }

 private:
  std::shared_ptr<const Image> image_;
  std::shared_ptr<const Image> alternateImage_;
  std::string toolTip_;
  std::string accessibilityIdentifier_;
};

}  // namespace platform::appkit
