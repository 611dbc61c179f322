/*
 * Runs the scripted modal user and treats a loop it never stopped as fatal.
 */
#include "platform/appkit/Application.h"

#include "platform/runtime/Fatal.h"

namespace platform::appkit {

std::int64_t Application::runModalForWindow(Window& window) {
  inModal_ = true;
  stopped_ = false;
  if (script_) script_(window);
  inModal_ = false;
  if (!stopped_) platform::fatal("The modal loop was never stopped");
  return response_;
}

void Application::stopModal(std::int64_t response) {
  // Ignored outside runModalForWindow, so the kept response is that of the last loop.
  if (!inModal_) return;
  stopped_ = true;
  response_ = response;
}

}  // namespace platform::appkit
