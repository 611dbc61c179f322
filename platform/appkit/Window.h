#pragma once

#include <string>

namespace platform::appkit {

// A top-level window: whether it is on screen and in front, nothing drawn.
class Window {
 public:
  explicit Window(std::string title = {}) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  bool isVisible() const { return visible_; }
  // How many times the window was brought to the front.
  int frontCount() const { return frontCount_; }

  // Shows the window in front of all others, whichever application is active.
  void orderFrontRegardless() {
    visible_ = true;
    ++frontCount_;
  }
  void orderOut() { visible_ = false; }

 private:
  std::string title_;
  bool visible_ = false;
  int frontCount_ = 0;
};

}  // namespace platform::appkit
