#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/DispatchQueue.h"

namespace platform::appkit {

class StatusBar;

// The screen's menu bar, headless: shows the text picture of the status bar
// (describeStatusBar) wherever the program shows it, once per change. Whoever changes
// the bar asks for a display; nothing runs while the bar is left alone.
class MenuBarScreen : public std::enable_shared_from_this<MenuBarScreen> {
 public:
  using Writer = std::function<void(const std::string& picture)>;

  // `mainQueue` is where the bar lives and where the picture is taken.
  static std::shared_ptr<MenuBarScreen> create(std::shared_ptr<const StatusBar> bar,
                                               std::shared_ptr<DispatchQueue> mainQueue,
                                               Writer writer);
  MenuBarScreen(const MenuBarScreen&) = delete;
  MenuBarScreen& operator=(const MenuBarScreen&) = delete;

  // The bar may have changed: queues one display on the main queue for any number of
  // requests made before it runs. From any thread.
  void setNeedsDisplay();
  // Writes the picture when it differs from the last one written. Main queue only.
  void display();

 private:
  MenuBarScreen(std::shared_ptr<const StatusBar> bar, std::shared_ptr<DispatchQueue> mainQueue,
                Writer writer);

  const std::shared_ptr<const StatusBar> bar_;
  const std::shared_ptr<DispatchQueue> mainQueue_;
  const Writer writer_;
  std::atomic<bool> displayQueued_{false};
  std::string shown_;  // main queue only
};

}  // namespace platform::appkit
