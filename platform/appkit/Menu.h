#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::appkit {

class MenuDelegate;
class MenuItem;

// A menu: an ordered list of items and an optional delegate, held weakly.
class Menu {
 public:
  explicit Menu(std::string title = {}) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::size_t numberOfItems() const { return items_.size(); }
  std::shared_ptr<MenuItem> itemAtIndex(std::size_t index) const;

  void addItem(std::shared_ptr<MenuItem> item);
  void removeAllItems() { items_.clear(); }

  std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MenuDelegate> delegate) { delegate_ = std::move(delegate); }

  // What the menu does when the user opens it: tells its delegate first.
  void open();

 private:
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<MenuDelegate> delegate_;
};

}  // namespace platform::appkit
