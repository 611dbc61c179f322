/*
 * Builds the status menu tree in one pass: the top menu and three quick-access submenus are
 * created, then each entry is made with a title, an optional action selector and an optional key
 * equivalent. The entries are appended in sections divided by separators. The returned struct
 * keeps shared handles to every entry, so the controller can retitle, retarget and enable them
 * later.
 */
#include "quillet/ui/StatusMenu.h"

#include <string>

#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuItem.h"

namespace quillet::ui {

using platform::appkit::Menu;
using platform::appkit::MenuItem;

StatusMenu StatusMenu::build() {
  StatusMenu m;
  // Entries made without an action get an empty action and key; the status line, the connect
  // entry, the debug entry and the submenu holders are built this way.
  auto item = [](std::string title, std::string action = {}, std::string key = {}) {
    return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(key));
  };
  m.menu = std::make_shared<Menu>("Status");
  m.recent = std::make_shared<Menu>("Recent");
  m.favorite = std::make_shared<Menu>("Favorites");
  m.recommended = std::make_shared<Menu>("Recommended");

  m.status = item("Not connected");
  // The status line only shows the VPN state, so it is disabled and cannot be chosen.
  m.status->setEnabled(false);
  m.connect = item("Connect");
  m.changeIpAddress = item("Change IP Address", "changeIpAddress:");
  m.manageFavorites = item("Manage Favorites…", "manageFavorites:");
  m.openMainApp = item("Open VyrTulnet", "openMainAppWindow:", "o");
  m.account = item("My Account…", "loginAccount:");
  m.preferences = item("Preferences…", "openPreferencese:", ",");
  m.speedTest = item("Speed Test", "openSpeedTest:");
  m.abTestsDebug = item("A/B Tests…", "openABTestsDebug:");
  m.ypmDebug = item("Messaging Debug");
  m.quit = item("Quit", "quit:", "q");
  m.favorite->addItem(m.manageFavorites);

  // Each holder takes its submenu's title, so quickAccess holds Recent, Favorites and Recommended
  // in that order.
  for (const auto& submenu : {m.recent, m.favorite, m.recommended}) {
    auto holder = item(submenu->title());
    holder->setSubmenu(submenu);
    m.quickAccess.push_back(std::move(holder));
  }

  for (const auto& entry : {m.status, m.connect, m.changeIpAddress}) m.menu->addItem(entry);
  m.menu->addItem(MenuItem::separator());
  for (const auto& holder : m.quickAccess) m.menu->addItem(holder);
  m.menu->addItem(MenuItem::separator());
  for (const auto& entry :
       {m.openMainApp, m.account, m.preferences, m.speedTest, m.abTestsDebug, m.ypmDebug})
    m.menu->addItem(entry);
  m.menu->addItem(MenuItem::separator());
  m.menu->addItem(m.quit);
  return m;
}

}  // namespace quillet::ui
