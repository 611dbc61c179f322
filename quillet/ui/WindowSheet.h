#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform::appkit {
class View;
class Window;
}  // namespace platform::appkit

namespace quillet::ui {

// Self-made sheets, a custom title bar and a progress overlay for any window. The
// state lives on the window itself, so every WindowSheet of one window sees the same.
//
// While a sheet or the progress overlay is shown, the window cannot be resized; each
// holds one entry of a stack of saved style masks.
class WindowSheet {
 public:
  explicit WindowSheet(std::shared_ptr<platform::appkit::Window> window);

  std::shared_ptr<platform::appkit::Window> sheetWindow() const;
  // Shows `sheet` under the title bar over a dimmed window; none removes the sheet.
  void setSheetWindow(std::shared_ptr<platform::appkit::Window> sheet);

  std::shared_ptr<platform::appkit::Window> overlayWindow() const;
  void setOverlayWindow(std::shared_ptr<platform::appkit::Window> overlay);
  std::shared_ptr<platform::appkit::Window> createOverlayWindow() const;
  void overlayPushWindowMask();
  void overlayPopWindowMask();

  double titlebarHeight() const;
  void setTitlebarHeight(double height);
  std::shared_ptr<platform::appkit::View> customTitlebar() const;
  void setCustomTitlebar(std::shared_ptr<platform::appkit::View> view);

  const std::optional<std::string>& progressOverlayMessage() const;
  void setProgressOverlayMessage(std::optional<std::string> message);
  std::shared_ptr<platform::appkit::Window> progressOverlayMessageWindow();

 private:
  struct State;
  State& state() const;

  const std::shared_ptr<platform::appkit::Window> window_;
};

}  // namespace quillet::ui
