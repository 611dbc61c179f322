/*
 * Builds the text dump depth-first. Each visible window gets one line, indented two spaces per
 * level, followed by its child windows in stored order. A hidden window is skipped together with
 * all of its children.
 */
#include "platform/appkit/WindowDump.h"

#include <cstdio>

#include "platform/appkit/Window.h"

namespace platform::appkit {

namespace {

std::string number(double value) {
  char text[32];
  // %g drops trailing zeros, so 228.0 prints as 228 while 92.5 stays 92.5.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void describe(const Window& window, int depth, std::string& text) {
  if (!window.isVisible()) return;
  const Rect& f = window.frame();
  text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "window \"" + window.title() +
          "\" frame=(" + number(f.origin.x) + ", " + number(f.origin.y) + ", " +
          number(f.size.width) + ", " + number(f.size.height) +
          ") style=" + std::to_string(window.styleMask()) + (window.isKeyWindow() ? " key" : "") +
          "\n";
  for (const auto& child : window.childWindows()) describe(*child, depth + 1, text);
}

}  // namespace

std::string describeWindows(const std::vector<std::shared_ptr<Window>>& windows) {
  std::string text;
  for (const auto& window : windows) {
    if (window) describe(*window, 0, text);
  }
  return text;
}

}  // namespace platform::appkit
