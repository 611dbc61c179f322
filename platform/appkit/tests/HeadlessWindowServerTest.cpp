/*
 * Checks that the headless server reports one screen matching the main screen. It also lists
 * windows in stacking order, front first, and leaves out windows that are hidden, not owned by a
 * shared pointer, or destroyed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/appkit/HeadlessWindowServer.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

TEST(HeadlessWindowServerTest, ListsTheWindowsOnScreenFrontToBack) {
  const HeadlessWindowServer server;
  const Rect screen = Screen::mainScreen().frame();
  ASSERT_EQ(server.screens().size(), 1u);
  EXPECT_EQ(server.screens().front().frame, screen);

  auto movie = std::make_shared<Window>("Movie", screen);
  const auto panel = std::make_shared<Window>("Panel", Rect{{10, 20}, {300, 200}});
  const auto hidden = std::make_shared<Window>("Hidden", Rect{{0, 0}, {50, 50}});
  Window unowned("Unowned", screen);
  movie->orderFrontRegardless();
  panel->makeKeyAndOrderFront();
  // Unowned is a stack object, so ordering it front leaves it out of the list.
  unowned.orderFrontRegardless();
  EXPECT_EQ(server.onScreenWindows(),
            (std::vector<WindowDescription>{{"Panel", "", {{10, 20}, {300, 200}}},
                                            {"Movie", "", screen}}));

  movie->orderFrontRegardless();
  panel->orderOut();
  hidden->orderOut();
  EXPECT_EQ(server.onScreenWindows(), (std::vector<WindowDescription>{{"Movie", "", screen}}));

  const std::weak_ptr<Window> gone = movie;
  movie->orderFrontRegardless();
  movie.reset();
  EXPECT_TRUE(gone.expired());
  // Once the last owner is dropped, the weak entry expires and the window vanishes from the list.
  EXPECT_TRUE(server.onScreenWindows().empty());
}

}  // namespace
}  // namespace platform::appkit
