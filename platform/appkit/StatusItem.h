#pragma once

#include <memory>

namespace platform::appkit {

class Menu;
class StatusBarButton;

// One item of the menu bar: a button and the menu that drops from it.
class StatusItem {
 public:
  // The system's length for an item as wide as it is high.
  static constexpr double kSquareLength = -2.0;
  static constexpr double kVariableLength = -1.0;

  explicit StatusItem(double length);

  double length() const { return length_; }
  // Every item made by the status bar has a button.
  const std::shared_ptr<StatusBarButton>& button() const { return button_; }
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }

 private:
  double length_;
  std::shared_ptr<StatusBarButton> button_;
  std::shared_ptr<Menu> menu_;
};

}  // namespace platform::appkit
