/*
 * Keeps a menu's items and forwards opening to its delegate.
 */
#include "platform/appkit/Menu.h"

#include <algorithm>

#include "platform/appkit/MenuDelegate.h"
#include "platform/appkit/MenuItem.h"

namespace platform::appkit {

std::shared_ptr<MenuItem> Menu::itemAtIndex(std::size_t index) const {
  // An out-of-range index yields null instead of throwing.
  return index < items_.size() ? items_[index] : nullptr;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
  // Null items are dropped, so every stored item can be dereferenced.
  if (item) items_.push_back(std::move(item));
}

void Menu::open() {
  if (auto delegate = delegate_.lock()) delegate->menuWillOpen(*this);
}

}  // namespace platform::appkit
