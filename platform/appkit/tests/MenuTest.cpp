/*
 * Tests menu items and the status bar dump. A table of cases shows that a click performs the
 * action only when the item is enabled, visible and has an action that the target accepts. A
 * target held by nothing else is never reached. The dump test checks indentation per menu level,
 * shortcut and state suffixes, separators, and that removing the item empties the output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuBarDump.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"

namespace {

using platform::appkit::ActionSender;
using platform::appkit::ActionTarget;
using platform::appkit::Menu;
using platform::appkit::MenuItem;

class RecordingTarget : public ActionTarget {
 public:
  bool performAction(const std::string& action, ActionSender& sender) override {
    // Refusing anything but "known:" makes the unknown-action case return false from performClick.
    if (action != "known:") return false;
    // Records the sender's title, so the final check shows which cases got through.
    performed.push_back(dynamic_cast<MenuItem&>(sender).title());
    return true;
  }
  std::vector<std::string> performed;
};

TEST(MenuItemTest, ClickReachesOnlyALivingTargetThroughAVisibleEnabledItem) {
  auto target = std::make_shared<RecordingTarget>();
  struct Case {
    const char* name;
    bool enabled;
    bool hidden;
    const char* action;
    bool performed;
  };
  for (const Case& c :
       {Case{"plain", true, false, "known:", true}, Case{"disabled", false, false, "known:", false},
        Case{"hidden", true, true, "known:", false}, Case{"no action", true, false, "", false},
        Case{"unknown action", true, false, "other:", false}}) {
    MenuItem item(c.name, c.action);
    item.setTarget(target);
    item.setEnabled(c.enabled);
    item.setHidden(c.hidden);
    EXPECT_EQ(item.performClick(), c.performed) << c.name;
  }
  // Only the first case reaches the target; each of the other four is stopped by a single changed
  // field.
  EXPECT_EQ(target->performed, std::vector<std::string>{"plain"});

  MenuItem orphan("orphan", "known:");
  orphan.setTarget(std::make_shared<RecordingTarget>());  // dropped at once: held weakly
  EXPECT_FALSE(orphan.performClick());
}

TEST(MenuBarDumpTest, ShowsTheItemButtonAndTheMenuTree) {
  platform::appkit::StatusBar bar;
  auto item = bar.statusItemWithLength(platform::appkit::StatusItem::kSquareLength);
  item->button()->setToolTip("Tip");
  item->button()->setAccessibilityIdentifier("icon");
  auto menu = std::make_shared<Menu>();
  auto quit = std::make_shared<MenuItem>("Quit", "quit:", "q");
  quit->setEnabled(false);
  auto holder = std::make_shared<MenuItem>("More");
  holder->setSubmenu(std::make_shared<Menu>());
  holder->submenu()->addItem(std::make_shared<MenuItem>("Inner"));
  holder->submenu()->addItem(MenuItem::separator());
  auto hidden = std::make_shared<MenuItem>("Debug");
  hidden->setHidden(true);
  // Added in this order, so the dump lists Quit, More and Debug in that order.
  for (const auto& entry : {quit, holder, hidden}) menu->addItem(entry);
  item->setMenu(menu);

  EXPECT_EQ(platform::appkit::describeStatusBar(bar),
            "item: image=- alternate=- tip=\"Tip\" id=icon\n"
            "  Quit [quit:] key=q (disabled)\n"
            "  More\n"
            "    Inner\n"
            "    ----\n"
            "  Debug (hidden)\n");

  // Removing the only status item leaves an empty dump.
  bar.removeStatusItem(item);
  EXPECT_EQ(platform::appkit::describeStatusBar(bar), "");
}

}  // namespace
