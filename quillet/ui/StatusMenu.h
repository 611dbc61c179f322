#pragma once

#include <memory>
#include <vector>

namespace platform::appkit {
class Menu;
class MenuItem;
}  // namespace platform::appkit

namespace quillet::ui {

// The status menu and the entries the controller reaches, as the agent's main
// interface lays them out.
struct StatusMenu {
  std::shared_ptr<platform::appkit::Menu> menu;
  std::shared_ptr<platform::appkit::Menu> recent;
  std::shared_ptr<platform::appkit::Menu> favorite;
  std::shared_ptr<platform::appkit::Menu> recommended;

  std::shared_ptr<platform::appkit::MenuItem> status;
  std::shared_ptr<platform::appkit::MenuItem> connect;
  std::shared_ptr<platform::appkit::MenuItem> changeIpAddress;
  std::shared_ptr<platform::appkit::MenuItem> manageFavorites;
  std::shared_ptr<platform::appkit::MenuItem> openMainApp;
  // Sends "loginAccount:" to the application delegate, whose target it is: the status
  // bar controller leaves it alone.
  std::shared_ptr<platform::appkit::MenuItem> account;
  std::shared_ptr<platform::appkit::MenuItem> preferences;
  std::shared_ptr<platform::appkit::MenuItem> speedTest;
  std::shared_ptr<platform::appkit::MenuItem> quit;
  std::shared_ptr<platform::appkit::MenuItem> abTestsDebug;
  std::shared_ptr<platform::appkit::MenuItem> ypmDebug;
  // The entries that lead to the Recent, Favorites and Recommended submenus.
  std::vector<std::shared_ptr<platform::appkit::MenuItem>> quickAccess;

  // The layout: status line, connect, change IP, the three quick-access submenus (the
  // Favorites one opening with its manage entry), the main window, the account,
  // preferences, speed test, the two debug entries and quit.
  static StatusMenu build();
};

}  // namespace quillet::ui
