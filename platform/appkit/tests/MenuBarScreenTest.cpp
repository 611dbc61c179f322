/*
 * Drives a menu bar screen on a manually drained queue. It checks that display requests made
 * before a run coalesce into one, and that the callback receives the picture only when it differs
 * from the last one shown. The picture includes the button's tool tip and the menu's items.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuBarScreen.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"

namespace platform::appkit {
namespace {

TEST(MenuBarScreenTest, ShowsThePictureOncePerChange) {
  const auto queue = DispatchQueue::createDriven("main");
  const auto bar = std::make_shared<StatusBar>();
  std::vector<std::string> shown;
  const auto screen = MenuBarScreen::create(
      bar, queue, [&shown](const std::string& picture) { shown.push_back(picture); });

  const auto item = bar->statusItemWithLength(StatusItem::kSquareLength);
  item->button()->setToolTip("Disconnected");
  auto menu = std::make_shared<Menu>();
  const auto status = std::make_shared<MenuItem>("Not connected");
  menu->addItem(status);
  item->setMenu(menu);

  // Requests made before the display runs count once; nothing shows before it.
  screen->setNeedsDisplay();
  screen->setNeedsDisplay();
  EXPECT_TRUE(shown.empty());
  // The two requests above leave a single run on the queue.
  EXPECT_EQ(queue->drain(), 1u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("tip=\"Disconnected\""), std::string::npos);
  // The menu item's title appears indented two spaces under the status item line.
  EXPECT_NE(shown[0].find("  Not connected\n"), std::string::npos);

  // An unchanged bar is not shown again; a changed one is.
  screen->setNeedsDisplay();
  queue->drain();
  // A request with nothing changed runs but shows nothing new.
  EXPECT_EQ(shown.size(), 1u);
  // Changing only a menu item's title is enough to change the picture.
  status->setTitle("Connected");
  screen->setNeedsDisplay();
  queue->drain();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[1].find("  Connected\n"), std::string::npos);
}

}  // namespace
}  // namespace platform::appkit
