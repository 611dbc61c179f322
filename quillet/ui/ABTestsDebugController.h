#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "platform/appkit/TableViewDataSource.h"
#include "platform/appkit/WindowController.h"
#include "platform/runtime/NotificationCenter.h"
#include "quillet/contracts/ABTestsDebugController.h"

namespace platform::appkit {
class Button;
class TableView;
}  // namespace platform::appkit

namespace quillet {
class Herrik;
}

namespace quillet::ui {

// A developer's window listing the effective A/B tests with their variants. Editing a
// variant writes every shown test as a local override; two buttons forget the stored
// configuration or drop the overrides. Follows every configuration update.
class ABTestsDebugController final : public platform::appkit::WindowController,
                                     public quillet::ABTestsDebugController,
                                     public platform::appkit::TableViewDataSource,
                                     public platform::appkit::ActionTarget,
                                     public std::enable_shared_from_this<ABTestsDebugController> {
 public:
  // The window with its table (name column, editable variant column) and buttons,
  // filled from `herrik`. `center` is where configuration updates are posted.
  static std::shared_ptr<ABTestsDebugController> instantiateFromNib(
      const std::shared_ptr<Herrik>& herrik,
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

  void orderWindowFrontRegardless() override;

  void propertiesUpdated();
  void eraseCacheAndReload();
  void restoreToDefaults();

  std::size_t numberOfRowsInTableView(const platform::appkit::TableView& tableView) const override;
  std::optional<platform::PropertyValue> objectValue(const platform::appkit::TableView& tableView,
                                                     const platform::appkit::TableColumn& column,
                                                     std::ptrdiff_t row) const override;
  void setObjectValue(platform::appkit::TableView& tableView,
                      const std::optional<platform::PropertyValue>& value,
                      const platform::appkit::TableColumn& column, std::ptrdiff_t row) override;
  bool performAction(const std::string& action, platform::appkit::ActionSender& sender) override;

  const std::vector<std::pair<std::string, std::string>>& abTests() const { return abTests_; }
  const std::shared_ptr<platform::appkit::TableView>& tableView() const { return tableView_; }
  const std::shared_ptr<platform::appkit::Button>& eraseButton() const { return eraseButton_; }
  const std::shared_ptr<platform::appkit::Button>& restoreButton() const { return restoreButton_; }

 private:
  explicit ABTestsDebugController(std::shared_ptr<platform::appkit::Window> window);
  void readTests(const Herrik& herrik);

  std::weak_ptr<Herrik> herrik_;
  std::vector<std::pair<std::string, std::string>> abTests_;
  std::shared_ptr<platform::appkit::TableView> tableView_;
  std::shared_ptr<platform::appkit::Button> eraseButton_;
  std::shared_ptr<platform::appkit::Button> restoreButton_;
  // Ends with the controller, so no update reaches it afterwards.
  platform::NotificationCenter::Registration updates_;
};

}  // namespace quillet::ui
