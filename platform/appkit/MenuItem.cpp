/*
 * Builds menu items and separators, and sends an item's action to its target on a click.
 */
#include "platform/appkit/MenuItem.h"

#include "platform/appkit/ActionTarget.h"

namespace platform::appkit {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title)),
      action_(std::move(action)),
      keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = std::make_shared<MenuItem>();
  item->separator_ = true;
  // Separators start disabled, and performClick refuses them even if they are later enabled.
  item->enabled_ = false;
  return item;
}

bool MenuItem::performClick() {
  if (hidden_ || !enabled_ || separator_ || action_.empty()) return false;
  auto target = target_.lock();
  // The result is whatever the target answers; a dead target gives false.
  return target && target->performAction(action_, *this);
}

}  // namespace platform::appkit
