/*
 * Tests that ScreenedStatusBarController forwards each call to the wrapped fake controller in
 * order. It also checks that, once the main queue is drained, the controller hands the menu bar
 * screen a picture of the bar as it then stands. Tool tips set on the status item show up in the
 * next picture, which the test finds by its tip="..." text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"
#include "quillet/app/ScreenedStatusBarController.h"
#include "quillet/testing/FakeStatusBarController.h"

namespace quillet::app {
namespace {

TEST(ScreenedStatusBarControllerTest, ForwardsEachCallAndShowsTheBarItLeft) {
  const auto queue = platform::DispatchQueue::createDriven("main");
  const auto bar = std::make_shared<platform::appkit::StatusBar>();
  const auto item = bar->statusItemWithLength(platform::appkit::StatusItem::kSquareLength);
  std::vector<std::string> shown;
  const auto fake = std::make_shared<quillet::testing::FakeStatusBarController>();
  ScreenedStatusBarController controller(
      fake, platform::appkit::MenuBarScreen::create(
                bar, queue, [&shown](const std::string& picture) { shown.push_back(picture); }));

  // What the real controller would do to the bar while the transition runs.
  item->button()->setToolTip("Connecting");
  controller.transitionConnecting("Germany, Berlin");
  controller.setChangeIpAddressEnabled(true);
  // Two calls queued before this drain produce a single picture, not one per call.
  queue->drain();
  EXPECT_EQ(fake->recorder.names(),
            (std::vector<std::string>{"transitionConnecting", "setChangeIpAddressEnabled"}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("tip=\"Connecting\""), std::string::npos);

  EXPECT_TRUE(controller.changeIpAddressEnabled());
  item->button()->setToolTip("Connected");
  // A later transition followed by a drain adds a second picture that carries the newer tip.
  controller.transitionConnected("Germany, Berlin");
  queue->drain();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[1].find("tip=\"Connected\""), std::string::npos);
}

}  // namespace
}  // namespace quillet::app
