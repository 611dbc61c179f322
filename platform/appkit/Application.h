#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::appkit {

class Window;

// The application's key window and its modal loop. Headless, a modal loop cannot wait
// for a user: it runs the scripted user (setModalScript), who acts on the window, for
// instance by clicking a button that stops the loop.
class Application {
 public:
  using ModalScript = std::function<void(Window& modalWindow)>;

  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(std::weak_ptr<Window> window) { keyWindow_ = std::move(window); }

  void setModalScript(ModalScript script) { script_ = std::move(script); }
  // Runs the scripted user once; answers the response given to stopModal. A loop the
  // script did not stop ends the process, as it would hang for ever.
  std::int64_t runModalForWindow(Window& window);
  void stopModal(std::int64_t response = 0);

 private:
  std::weak_ptr<Window> keyWindow_;
  ModalScript script_;
  bool inModal_ = false;
  bool stopped_ = false;
  std::int64_t response_ = 0;
};

}  // namespace platform::appkit
