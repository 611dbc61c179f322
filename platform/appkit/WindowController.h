#pragma once

#include <memory>

namespace platform::appkit {

class Window;

// Owns one window and what it shows.
class WindowController {
 public:
  explicit WindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {}
  virtual ~WindowController() = default;

  const std::shared_ptr<Window>& window() const { return window_; }

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace platform::appkit
