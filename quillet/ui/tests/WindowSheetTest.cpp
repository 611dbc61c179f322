/*
 * Checks how BorderlessWindow drops its style and moves when dragged, and how WindowSheet puts a
 * sheet, a dimming overlay, a progress overlay and a custom title bar on a parent window. The
 * fixture gives each WindowSheet test a 400 × 300 titled, resizable parent whose frame includes a
 * 28-point title bar, and the expected rectangles are worked out from those numbers. What
 * WindowSheet shows is checked through the parent's style mask and child windows, so a second
 * WindowSheet on the same parent sees it too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/appkit/Box.h"
#include "platform/appkit/ProgressIndicator.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Toolbar.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "quillet/ui/BorderlessWindow.h"
#include "quillet/ui/WindowSheet.h"

namespace quillet::ui {
namespace {

using platform::appkit::Rect;
using platform::appkit::Window;

// The parent's starting mask, and the mask each test expects back once every overlay is gone.
constexpr unsigned kResizableTitled = Window::kTitledMask | Window::kResizableMask;

TEST(BorderlessWindowTest, HasNoStyleAndDragsWithoutLeavingTheTopOfTheScreen) {
  // The visible area starts at y 40 and is 835 high, so its top edge is at 875, the limit used by
  // the drags below.
  platform::appkit::Screen::setMainScreen({{{0, 0}, {1440, 900}}, {{0, 40}, {1440, 835}}});
  BorderlessWindow window({{100, 500}, {300, 200}}, kResizableTitled);
  EXPECT_EQ(window.styleMask(), 0u);
  EXPECT_TRUE(window.canBecomeKeyWindow());

  // Points are in window coordinates, and each drag moves the origin by the drag point minus the
  // mouse-down point.
  window.mouseDown({10, 10});
  window.mouseDragged({60, 400});
  EXPECT_EQ(window.frame().origin.x, 100) << "dragging is off by default";

  window.setDragAndDropEnabled(true);
  window.mouseDown({10, 10});
  window.mouseDragged({60, 110});
  // x is 100 + (60 − 10) = 150 and y is 500 + (110 − 10) = 600.
  EXPECT_EQ(window.frame().origin, (platform::appkit::Point{150, 600}));
  window.mouseDragged({-40, 400});  // would put the top edge at 1190
  // x is 150 + (−40 − 10) = 100; y would be 600 + 390 = 990, so it is clamped to 875 − 200 to keep
  // the top edge at the visible area's top.
  EXPECT_EQ(window.frame().origin, (platform::appkit::Point{100, 875 - 200}));
  window.mouseDragged({10, -2000});  // the bottom may leave the screen
  // From 675 the move is −2000 − 10, and only the top edge is clamped.
  EXPECT_EQ(window.frame().origin.y, 875 - 200 - 2010);
}

class WindowSheetTest : public ::testing::Test {
 protected:
  // 400 × 300 content under a 28-point title bar: frame (100, 100, 400, 328).
  std::shared_ptr<Window> parent_ =
      std::make_shared<Window>("Main", Rect{{100, 100}, {400, 300}}, kResizableTitled);
  WindowSheet sheets_{parent_};
};

TEST_F(WindowSheetTest, SheetHangsUnderTheTitleBarOverADimmedFixedSizeWindow) {
  auto sheet = std::make_shared<BorderlessWindow>(Rect{{0, 0}, {200, 100}});
  sheets_.setSheetWindow(sheet);
  // The sheet is centred horizontally at 100 + (400 − 200) / 2 = 200, and its top meets the bottom
  // of the title bar at 100 + 328 − 28 = 400, which puts its origin at 300.
  EXPECT_EQ(sheet->frame(), (Rect{{200, 100 + 328 - 28 - 100}, {200, 100}}));
  // While a sheet is up, the parent loses the resizable bit.
  EXPECT_EQ(parent_->styleMask(), Window::kTitledMask);
  auto overlay = sheets_.overlayWindow();
  ASSERT_TRUE(overlay);
  // The overlay covers only the content rect, so the title bar is not dimmed.
  EXPECT_EQ(overlay->frame(), (Rect{{100, 100}, {400, 300}}));
  auto box =
      std::dynamic_pointer_cast<platform::appkit::Box>(overlay->contentView()->subviews()[0]);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->alphaValue(), 0.3);
  EXPECT_EQ(box->fillColor, platform::appkit::Color::black());
  // The overlay comes first and the sheet last, so the sheet sits above the dimming.
  EXPECT_EQ(parent_->childWindows(), (std::vector<std::shared_ptr<Window>>{overlay, sheet}));
  EXPECT_TRUE(sheet->isKeyWindow());

  // A WindowSheet made later sees the same sheet: the state lives on the window.
  WindowSheet(parent_).setSheetWindow(nullptr);
  EXPECT_TRUE(parent_->childWindows().empty());
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(parent_->styleMask(), kResizableTitled);
  sheets_.setSheetWindow(nullptr);  // nothing shown: nothing happens
  EXPECT_EQ(parent_->styleMask(), kResizableTitled);
}

TEST_F(WindowSheetTest, SheetAndProgressOverlayGiveBackTheMaskInEitherOrder) {
  // Whichever of the sheet and the progress overlay is removed first, the parent must end with its
  // full mask and no child windows.
  for (bool sheetFirst : {true, false}) {
    auto sheet = std::make_shared<BorderlessWindow>(Rect{{0, 0}, {200, 100}});
    sheets_.setSheetWindow(sheet);
    sheets_.setProgressOverlayMessage("Working");
    auto progress = sheets_.progressOverlayMessageWindow();
    EXPECT_EQ(parent_->childWindows().back(), sheet) << "the sheet stays on top";
    EXPECT_EQ(parent_->childWindows().front(), progress);
    if (sheetFirst) {
      sheets_.setSheetWindow(nullptr);
      sheets_.setProgressOverlayMessage(std::nullopt);
    } else {
      sheets_.setProgressOverlayMessage(std::nullopt);
      sheets_.setSheetWindow(nullptr);
    }
    EXPECT_EQ(parent_->styleMask(), kResizableTitled) << sheetFirst;
    EXPECT_TRUE(parent_->childWindows().empty()) << sheetFirst;
  }
  sheets_.overlayPopWindowMask();  // an empty stack is left alone
  EXPECT_EQ(parent_->styleMask(), kResizableTitled);
}

TEST_F(WindowSheetTest, ProgressMessageUpdatesWithoutRestartingTheIndicator) {
  sheets_.setProgressOverlayMessage("One");
  auto progress = sheets_.progressOverlayMessageWindow();
  EXPECT_EQ(progress->frame(), (Rect{{100, 100}, {400, 300}}));
  const auto& boxViews = progress->contentView()->subviews()[0]->subviews();
  auto indicator = std::dynamic_pointer_cast<platform::appkit::ProgressIndicator>(boxViews.at(0));
  ASSERT_TRUE(indicator);
  // The indicator is centred in content coordinates: x is 400 / 2 − 32 / 2 = 184, and y is the
  // vertical middle 300 / 2 = 150 raised by 5.
  EXPECT_EQ(indicator->frame(), (Rect{{200 - 16, 150 + 5}, {32, 32}}));
  sheets_.setProgressOverlayMessage("One");
  sheets_.setProgressOverlayMessage("Two");
  // Repeating the message or changing it keeps the indicator that is already running, so it was
  // started only once.
  EXPECT_EQ(indicator->startCount(), 1);
  EXPECT_TRUE(progress->isVisible());
  sheets_.setProgressOverlayMessage(std::nullopt);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_EQ(sheets_.progressOverlayMessageWindow(), progress) << "made once";
}

TEST_F(WindowSheetTest, CustomTitleBarOfThirtyEightPointsAddsASmallIconToolbar) {
  // 37 and 38 sit on either side of the height at which a toolbar is added.
  for (double height : {37.0, 38.0}) {
    auto window = std::make_shared<Window>("W", Rect{{0, 0}, {300, 200}}, Window::kTitledMask);
    WindowSheet sheets(window);
    auto bar = std::make_shared<platform::appkit::View>(Rect{{0, 0}, {10, height}});
    sheets.setCustomTitlebar(bar);
    EXPECT_EQ(sheets.titlebarHeight(), height);
    // Installing a bar sets the full-size content bit on the window.
    EXPECT_TRUE(window->styleMask() & Window::kFullSizeContentViewMask);
    EXPECT_EQ(bar->superview(), window->frameView());
    // The bar is pinned to the top of the 228-point frame (200 of content plus a 28-point title
    // bar), so y is 228 − height and the width is the full 300.
    EXPECT_EQ(bar->frame(), (Rect{{0, 228 - height}, {300, height}}));
    if (height < 38) {
      EXPECT_FALSE(window->toolbar());
    } else {
      ASSERT_TRUE(window->toolbar());
      EXPECT_EQ(window->toolbar()->identifier, "toolbar");
      EXPECT_EQ(window->toolbar()->displayMode, platform::appkit::Toolbar::kDisplayModeIconOnly);
      EXPECT_EQ(window->toolbar()->sizeMode, platform::appkit::Toolbar::kSizeModeSmall);
    }
    // Clearing the bar detaches it and sets the height back to zero.
    sheets.setCustomTitlebar(nullptr);
    EXPECT_FALSE(bar->superview());
    EXPECT_EQ(sheets.titlebarHeight(), 0);
  }
}

}  // namespace
}  // namespace quillet::ui
