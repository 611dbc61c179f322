/*
 * Implements the A/B tests debug window: it builds its table and two buttons in code, then copies
 * the test names and variants from a weakly held Herrik into a row vector that the table reads.
 * Each configuration-updated notification re-reads that vector and reloads the table. Editing a
 * variant writes a modified copy of the whole map back to Herrik. The buttons reach the controller
 * as named actions through performAction. Once Herrik is gone, every handler does nothing.
 */
#include "quillet/ui/ABTestsDebugController.h"

#include "platform/appkit/Button.h"
#include "platform/appkit/TableColumn.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/Window.h"
#include "quillet/contracts/Herrik.h"

namespace quillet::ui {

using platform::appkit::Button;
using platform::appkit::TableColumn;
using platform::appkit::TableView;

ABTestsDebugController::ABTestsDebugController(std::shared_ptr<platform::appkit::Window> window)
    : WindowController(std::move(window)) {}

std::shared_ptr<ABTestsDebugController> ABTestsDebugController::instantiateFromNib(
    const std::shared_ptr<Herrik>& herrik, platform::NotificationCenter& center) {
  // The constructor is private, so the object is made with new instead of make_shared.
  std::shared_ptr<ABTestsDebugController> controller(
      new ABTestsDebugController(std::make_shared<platform::appkit::Window>("A/B Tests")));
  // The table, the buttons and the observer hold only this weak pointer, so none of them keeps the
  // controller alive.
  const std::weak_ptr<ABTestsDebugController> self = controller;
  controller->tableView_ = std::make_shared<TableView>(
      std::vector<TableColumn>{TableColumn("name"), TableColumn("variant", true)});
  controller->tableView_->setDataSource(self);
  controller->eraseButton_ =
      std::make_shared<Button>("Erase Cache and Reload", "eraseCacheAndReload:");
  controller->restoreButton_ =
      std::make_shared<Button>("Restore to Defaults", "restoreToDefaults:");
  controller->eraseButton_->setTarget(self);
  controller->restoreButton_->setTarget(self);
  // The registration is stored in a member so it ends when the controller does.
  controller->updates_ = center.addObserver(std::string(Herrik::propertiesUpdatedNotification()),
                                            [self](const platform::Notification&) {
                                              // An update that arrives after the controller is
                                              // released is skipped.
                                              if (auto owner = self.lock())
                                                owner->propertiesUpdated();
                                            });

  controller->herrik_ = herrik;
  // A null herrik leaves the table with no rows.
  if (herrik) controller->readTests(*herrik);
  controller->tableView_->reloadData();
  return controller;
}

void ABTestsDebugController::readTests(const Herrik& herrik) {
  const Herrik::AbTests tests = herrik.abTests();
  // assign replaces earlier rows; row order follows the iteration order of Herrik::AbTests.
  abTests_.assign(tests.begin(), tests.end());
}

void ABTestsDebugController::orderWindowFrontRegardless() { window()->orderFrontRegardless(); }

void ABTestsDebugController::propertiesUpdated() {
  auto herrik = herrik_.lock();
  // Once Herrik is gone, updates leave the old rows in place.
  if (!herrik) return;
  readTests(*herrik);
  tableView_->reloadData();
}

std::size_t ABTestsDebugController::numberOfRowsInTableView(const TableView&) const {
  return abTests_.size();
}

std::optional<platform::PropertyValue> ABTestsDebugController::objectValue(
    const TableView& tableView, const TableColumn& column, std::ptrdiff_t row) const {
  // Rows outside 0..size-1 show nothing, including a negative row index.
  if (row < 0 || static_cast<std::size_t>(row) >= abTests_.size()) return std::nullopt;
  const auto& [name, variant] = abTests_[static_cast<std::size_t>(row)];
  const auto& columns = tableView.tableColumns();
  // Columns are matched by address against the table's own columns, so a copy would not match;
  // every column except the first shows the variant.
  const bool first = !columns.empty() && &columns.front() == &column;
  return platform::PropertyValue(first ? name : variant);
}

void ABTestsDebugController::setObjectValue(TableView& tableView,
                                            const std::optional<platform::PropertyValue>& value,
                                            const TableColumn& column, std::ptrdiff_t row) {
  if (row < 0 || static_cast<std::size_t>(row) >= abTests_.size()) return;
  const auto& columns = tableView.tableColumns();
  // Only the second column, matched by address, accepts edits.
  if (columns.size() < 2 || &columns[1] != &column) return;
  const std::string* variant = value ? value->asString() : nullptr;
  // A value that is missing or not a string is ignored.
  if (!variant) return;
  auto herrik = herrik_.lock();
  if (!herrik) return;
  // The map is read fresh from Herrik, one entry is changed by the row's test name, and the whole
  // map is written back. The rows only change once propertiesUpdated runs.
  Herrik::AbTests tests = herrik->abTests();
  tests[abTests_[static_cast<std::size_t>(row)].first] = *variant;
  herrik->setAbTests(std::move(tests));
}

void ABTestsDebugController::eraseCacheAndReload() {
  if (auto herrik = herrik_.lock()) herrik->eraseCache();
}

void ABTestsDebugController::restoreToDefaults() {
  // An empty map clears every override.
  if (auto herrik = herrik_.lock()) herrik->setAbTests({});
}

bool ABTestsDebugController::performAction(const std::string& action,
                                           platform::appkit::ActionSender&) {
  if (action == "eraseCacheAndReload:") {
    eraseCacheAndReload();
  } else if (action == "restoreToDefaults:") {
    restoreToDefaults();
  } else {
    // Returning false tells the caller this target did not handle the action.
    return false;
  }
  return true;
}

}  // namespace quillet::ui
