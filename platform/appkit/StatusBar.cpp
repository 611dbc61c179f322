/*
 * Creates status items in display order and removes them by pointer identity.
 */
#include "platform/appkit/StatusBar.h"

#include <algorithm>

#include "platform/appkit/StatusItem.h"

namespace platform::appkit {

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
  auto item = std::make_shared<StatusItem>(length);
  items_.push_back(item);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  // Erases every copy of the pointer; an absent item leaves the list unchanged.
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

}  // namespace platform::appkit
