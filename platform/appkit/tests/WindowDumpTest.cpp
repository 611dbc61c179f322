/*
 * Checks the window dump. Main's 200-point content grows to 228 for its title bar, and its visible
 * children follow, indented, in the order they were added. The child that was never shown is left
 * out.
 */
#include <gtest/gtest.h>

#include "platform/appkit/Window.h"
#include "platform/appkit/WindowDump.h"

namespace {

using platform::appkit::Rect;
using platform::appkit::Window;

TEST(WindowDumpTest, ShowsVisibleWindowsWithTheirChildrenOnTop) {
  auto main = std::make_shared<Window>("Main", Rect{{10, 20}, {300, 200}}, Window::kTitledMask);
  auto overlay = std::make_shared<Window>("", Rect{{10, 20}, {300, 200}});
  auto sheet = std::make_shared<Window>("Sheet", Rect{{60, 100}, {200, 92.5}});
  auto hidden = std::make_shared<Window>("Hidden");
  main->orderFrontRegardless();
  overlay->orderFrontRegardless();
  sheet->makeKeyAndOrderFront();
  main->addChildWindowOrderedAbove(overlay);
  main->addChildWindowOrderedAbove(sheet);
  main->addChildWindowOrderedAbove(hidden);

  // Hidden is also passed at top level but, never ordered front, prints nothing there either.
  EXPECT_EQ(platform::appkit::describeWindows({main, hidden}),
            "window \"Main\" frame=(10, 20, 300, 228) style=1\n"
            "  window \"\" frame=(10, 20, 300, 200) style=0\n"
            "  window \"Sheet\" frame=(60, 100, 200, 92.5) style=0 key\n");
}

}  // namespace
