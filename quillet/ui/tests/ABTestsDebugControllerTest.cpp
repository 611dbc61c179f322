/*
 * Exercises the debug window that lists downloaded A/B tests and lets a tester override their
 * variants. The fixture wires a fake client to a shared notification center, seeds two tests and
 * builds the controller from its nib, so every test starts from the table "a=1 b=1". Edits made
 * through the table view are expected to reach the fake as one full setAbTests dictionary. Posting
 * the properties-updated notification makes the controller reload, and the restore button drops
 * the override. Refused edits, a released client and a released controller are checked to leave
 * the table and the fake untouched.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/appkit/Button.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "quillet/testing/FakeHerrik.h"
#include "quillet/ui/ABTestsDebugController.h"

namespace quillet::ui {
namespace {

using platform::PropertyValue;

class ABTestsDebugControllerTest : public ::testing::Test {
 protected:
  ABTestsDebugControllerTest() {
    // The fake and the controller share this one center, and the tests also post to it directly to
    // simulate a client update.
    herrik_->setNotificationCenter(&center_);
    herrik_->setDownloadedAbTests({{"a", "1"}, {"b", "1"}});
    controller_ = ABTestsDebugController::instantiateFromNib(herrik_, center_);
  }

  // The table as shown: "name=variant" per row.
  std::string shown() const {
    // Rows are joined with single spaces and no trailing separator; cell 0 holds the name and cell
    // 1 the variant, and both are expected to hold strings.
    std::string text;
    for (const auto& row : controller_->tableView()->shownRows()) {
      text += (text.empty() ? "" : " ") + *row.at(0)->asString() + "=" + *row.at(1)->asString();
    }
    return text;
  }

  platform::NotificationCenter center_;
  std::shared_ptr<quillet::testing::FakeHerrik> herrik_ =
      std::make_shared<quillet::testing::FakeHerrik>();
  std::shared_ptr<ABTestsDebugController> controller_;
};

TEST_F(ABTestsDebugControllerTest, AnEditOverridesEveryShownTestUntilRestored) {
  EXPECT_EQ(shown(), "a=1 b=1");
  // Sets the variant column (index 1) of the first row (index 0) to "2"; the fake must then
  // receive the whole dictionary, not just the changed pair.
  ASSERT_TRUE(controller_->tableView()->editCell(1, 0, PropertyValue("2")));
  EXPECT_EQ(herrik_->recorder.calls("setAbTests").back().arguments.at(0),
            PropertyValue(
                PropertyValue::Dictionary{{"a", PropertyValue("2")}, {"b", PropertyValue("1")}}));
  EXPECT_EQ(shown(), "a=2 b=1") << "the client's update reloads the table";

  // The client now reports b=3 and a new test c, but the override captured b=1 at the time of the
  // edit, so only c shows through.
  herrik_->setDownloadedAbTests({{"a", "1"}, {"b", "3"}, {"c", "1"}});
  center_.post(std::string(Herrik::propertiesUpdatedNotification()));
  EXPECT_EQ(shown(), "a=2 b=1 c=1") << "the override still holds b";

  // Restoring clears the override, so the latest downloaded values a=1 b=3 c=1 appear.
  ASSERT_TRUE(controller_->restoreButton()->performClick());
  EXPECT_EQ(shown(), "a=1 b=3 c=1");
}

TEST_F(ABTestsDebugControllerTest, RefusedEditsChangeNothing) {
  auto& table = *controller_->tableView();
  const auto& columns = table.tableColumns();
  struct Case {
    const char* name;
    std::optional<PropertyValue> value;
    std::size_t column;
    std::ptrdiff_t row;
  };
  // Each case must be refused without calling setAbTests: an edit to the name column, a non-string
  // value, no value, row 2 of a two-row table, and a negative row.
  for (const Case& c :
       {Case{"name column", PropertyValue("x"), 0, 0},
        Case{"number", PropertyValue(std::int64_t{2}), 1, 0}, Case{"no value", std::nullopt, 1, 0},
        Case{"row past the end", PropertyValue("2"), 1, 2},
        Case{"negative row", PropertyValue("2"), 1, -1}}) {
    controller_->setObjectValue(table, c.value, columns[c.column], c.row);
    EXPECT_EQ(herrik_->recorder.count("setAbTests"), 0u) << c.name;
  }
  // Asking for a row past the end yields no value.
  EXPECT_FALSE(controller_->objectValue(table, columns[0], 2));

  // With the fixture's client released, an edit and a restore must still return normally, and the
  // table keeps its seeded rows.
  herrik_.reset();
  controller_->setObjectValue(table, PropertyValue("2"), columns[1], 0);
  controller_->restoreToDefaults();
  EXPECT_EQ(shown(), "a=1 b=1");
}

TEST_F(ABTestsDebugControllerTest, EraseAsksTheClientAndTheWindowComesToTheFront) {
  // Erasing only forwards eraseCache to the client; the table waits for the next
  // properties-updated notification.
  ASSERT_TRUE(controller_->eraseButton()->performClick());
  EXPECT_EQ(herrik_->recorder.names(), std::vector<std::string>{"eraseCache"});
  EXPECT_EQ(shown(), "a=1 b=1") << "only the next update changes the table";

  // The nib's window starts hidden; ordering it front regardless makes it visible.
  EXPECT_FALSE(controller_->window()->isVisible());
  controller_->orderWindowFrontRegardless();
  EXPECT_TRUE(controller_->window()->isVisible());

  // A controller that is gone hears no more updates.
  const int reloads = controller_->tableView()->reloadCount();
  // The table view is kept apart from the controller so its reload counter can still be read after
  // the controller is released and the notification is posted.
  auto table = controller_->tableView();
  controller_.reset();
  center_.post(std::string(Herrik::propertiesUpdatedNotification()));
  EXPECT_EQ(table->reloadCount(), reloads);
}

}  // namespace
}  // namespace quillet::ui
