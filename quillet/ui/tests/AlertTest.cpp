/*
 * Checks the alert panel: its button codes, its layout, its placement over a key window or on the
 * screen, the optional suppression checkbox, and the sheet flow. Every alert takes its services
 * from the fixture's application, bundle and driven main queue. Modal runs are answered by a
 * script that the fake application calls with the panel's window, and sheet completions run only
 * when the test drains the main queue. The layout expectations hard-code the panel metrics, so any
 * change to padding, spacing or height shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DispatchQueue.h"
#include "quillet/ui/Alert.h"
#include "quillet/ui/AutoSizeButton.h"
#include "quillet/ui/CheckboxButtonCell.h"
#include "quillet/ui/GradientButtonCell.h"
#include "quillet/ui/WindowSheet.h"

namespace quillet::ui {
namespace {

using platform::appkit::Rect;
using platform::appkit::TextField;
using platform::appkit::Window;

class AlertTest : public ::testing::Test {
 protected:
  // Each call hands out copies of the same shared pointers, so every alert in a test talks to the
  // same application, bundle and queue.
  Alert::Services services() { return {application_, bundle_, main_}; }

  // The panel's text fields, in layout order.
  std::vector<std::shared_ptr<TextField>> textFields(const Alert& alert) {
    std::vector<std::shared_ptr<TextField>> fields;
    // Only the direct children of the content view's first subview are searched, and the fields
    // are returned in subview order.
    for (const auto& view : alert.window()->contentView()->subviews().at(0)->subviews()) {
      if (auto field = std::dynamic_pointer_cast<TextField>(view)) fields.push_back(field);
    }
    return fields;
  }

  std::shared_ptr<platform::appkit::Application> application_ =
      std::make_shared<platform::appkit::Application>();
  std::shared_ptr<const platform::Bundle> bundle_ = platform::Bundle::load(QUILLET_BUNDLE_SOURCE);
  // A driven queue runs nothing until the test drains it, which lets the sheet test check the
  // state both before and after the hop to the main queue.
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::createDriven("main");
};

TEST_F(AlertTest, ButtonsAnswerTheirCodesAndStandRightToLeft) {
  auto alert = Alert::alertWithMessageText(services(), "Turn off?", "Disable", "Cancel", "Later",
                                           "Traffic will flow unprotected.");
  // Button i answers 1000 + i, so the three buttons return 1000, 1001 and 1002, and the panel must
  // be hidden after each run.
  for (std::size_t clicked = 0; clicked < 3; ++clicked) {
    // The script clicks from inside runModal, so the modal loop ends with that button's code.
    application_->setModalScript(
        [&alert, clicked](Window&) { alert->buttons().at(clicked)->performClick(); });
    EXPECT_EQ(alert->runModal(), 1000 + static_cast<std::int64_t>(clicked));
    EXPECT_FALSE(alert->window()->isVisible());
  }
  const auto& buttons = alert->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  // Buttons are laid out from right to left. The first one's right edge is 20 points in from the
  // content view's right edge, and each later button ends 15 points left of the previous button's
  // left edge.
  double right = alert->window()->contentView()->frame().size.width - 20;
  for (const auto& button : buttons) {
    EXPECT_EQ(button->frame().maxX(), right) << button->title();
    EXPECT_EQ(button->frame().size.height, 38);
    EXPECT_EQ(button->frame().size.width, button->widthByTitle());
    EXPECT_EQ(button->paddingWidth(), 40);
    EXPECT_EQ(button->autoresizingMask(), 33u);
    auto cell = std::dynamic_pointer_cast<GradientButtonCell>(button->cell());
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->bottomLineOnly) << "the flat alert style";
    right = button->frame().minX() - 15;
  }
  // The first button answers Return and the second Escape.
  EXPECT_EQ(buttons[0]->keyEquivalent, "\r");
  EXPECT_EQ(buttons[1]->keyEquivalent, "\x1b");
  EXPECT_FALSE(alert->suppressionButton()) << "no checkbox asked for";

  // With only a default title, just one button is made, and it still returns 1000.
  auto single =
      Alert::alertWithMessageText(services(), "Done", "OK", std::nullopt, std::nullopt, "");
  application_->setModalScript([&single](Window&) { single->buttons().at(0)->performClick(); });
  EXPECT_EQ(single->runModal(), 1000);
  EXPECT_EQ(single->buttons().size(), 1u);
}

TEST_F(AlertTest, PanelSitsOverTheKeyWindowOrInTheMiddleOfTheScreen) {
  // The main screen is 1440x900 with a visible frame of 1440x875, so centring uses the visible
  // height.
  platform::appkit::Screen::setMainScreen({{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}});
  auto alert = Alert::create(services());
  alert->addButtonWithTitle("OK");
  application_->setModalScript([&alert](Window&) { alert->buttons().at(0)->performClick(); });
  alert->runModal();
  const Rect centred = alert->window()->frame();
  // With no key window the panel is centred in the visible frame; for example, a 400-wide panel
  // would get x = (1440 - 400) / 2 = 520.
  EXPECT_EQ(centred.origin.x, (1440 - centred.size.width) / 2);
  EXPECT_EQ(centred.origin.y, (875 - centred.size.height) / 2);
  EXPECT_EQ(centred.size.width, Alert::kWidth);

  auto key = std::make_shared<Window>("Main", Rect{{100, 200}, {600, 400}}, Window::kTitledMask);
  application_->setKeyWindow(key);
  alert->runModal();
  const Rect over = alert->window()->frame();
  // Over a key window the panel is centred horizontally on it and placed two thirds of the way
  // down the free height, using 428 as the window height. DOUBLE_EQ is used because the division
  // by 3 is inexact.
  EXPECT_EQ(over.origin.x, 100 + (600 - over.size.width) * 0.5);
  EXPECT_DOUBLE_EQ(over.origin.y, 200 + (428 - over.size.height) * 2 / 3);
}

TEST_F(AlertTest, CheckboxAndRichInformativeText) {
  auto alert = Alert::create(services());
  alert->setMessageText("Blocked");
  alert->setAttributedInformativeText("See the help page.");
  alert->setShowsSuppressionButton(true);
  alert->addButtonWithTitle("OK");
  // A null completion is allowed; the click at the end answers the sheet, so the alert, which
  // keeps itself alive while it is shown, is let go.
  alert->beginSheetModalForWindow(
      std::make_shared<Window>("Main", Rect{{0, 0}, {600, 400}}, Window::kTitledMask), nullptr);
  ASSERT_TRUE(alert->suppressionButton());
  EXPECT_TRUE(std::dynamic_pointer_cast<CheckboxButtonCell>(alert->suppressionButton()->cell()));
  EXPECT_EQ(alert->suppressionButton()->image->name(), "checkbox-off");
  EXPECT_EQ(alert->suppressionButton()->alternateImage->name(), "checkbox-on");
  // The checkbox is reachable only through suppressionButton and is not counted among the alert
  // buttons.
  EXPECT_EQ(alert->buttons().size(), 1u) << "the checkbox is no alert button";

  const auto fields = textFields(*alert);
  // There are two fields: first the non-selectable message, then the selectable informative text
  // carrying the attributed string.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_FALSE(fields[0]->selectable) << "message";
  EXPECT_TRUE(fields[1]->selectable);
  EXPECT_EQ(fields[1]->attributedStringValue, "See the help page.");
  EXPECT_EQ(alert->informativeText(), "See the help page.");
  alert->buttons().at(0)->performClick();  // a shown sheet keeps itself until answered
}

TEST_F(AlertTest, SheetReportsOnTheMainQueueAfterRemovingItself) {
  auto parent = std::make_shared<Window>("Main", Rect{{0, 0}, {600, 400}}, Window::kTitledMask);
  std::vector<std::int64_t> answers;
  std::weak_ptr<Alert> weak;
  {
    auto alert = Alert::create(services());
    alert->addButtonWithTitle("Disable");
    alert->addButtonWithTitle("Cancel");
    // The completion checks that the sheet is already detached from its parent by the time it
    // runs.
    alert->beginSheetModalForWindow(parent, [&answers, parent](std::int64_t code) {
      EXPECT_FALSE(WindowSheet(parent).sheetWindow()) << "removed before the report";
      answers.push_back(code);
    });
    weak = alert;
  }
  auto alert = weak.lock();
  ASSERT_TRUE(alert) << "a shown sheet keeps itself";
  EXPECT_EQ(WindowSheet(parent).sheetWindow(), alert->window());
  // The button is kept but the test's alert pointer is dropped before the click, so only the
  // sheet's own reference still holds the alert.
  auto cancel = alert->buttons().at(1);
  alert.reset();
  // Cancel is the second button, so its code is 1001.
  cancel->performClick();
  EXPECT_TRUE(answers.empty()) << "never at once";
  // Draining the main queue runs the completion; afterwards the self-reference is gone and the
  // parent has no child windows left.
  main_->drain();
  EXPECT_EQ(answers, std::vector<std::int64_t>{1001});
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(parent->childWindows().empty());

  // Without a block the sheet still goes away.
  auto silent = Alert::create(services());
  silent->addButtonWithTitle("OK");
  silent->beginSheetModalForWindow(parent, nullptr);
  silent->buttons().at(0)->performClick();
  EXPECT_FALSE(WindowSheet(parent).sheetWindow());
  // The return code can still be read on an alert whose sheet ended without a completion.
  EXPECT_EQ(silent->returnCode(), 1000);
}

}  // namespace
}  // namespace quillet::ui
