#pragma once

#include <memory>
#include <vector>

namespace platform::appkit {

class StatusItem;

// The menu bar's right-hand side: the items the process shows there, left to right in
// the order they were added.
class StatusBar {
 public:
  std::shared_ptr<StatusItem> statusItemWithLength(double length);
  // An item that is not shown is left alone.
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);

  const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace platform::appkit
