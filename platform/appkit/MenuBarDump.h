#pragma once

#include <string>

namespace platform::appkit {

class Menu;
class StatusBar;

// Plain-text pictures of what the interface shows, for the demo and for tests.
//
// A menu is one line per item, indented two spaces per level of submenu:
//   "Title [action] key=K (disabled) (hidden)" with only the parts that apply,
//   "----" for a separator; a submenu's items follow its holder.
std::string describeMenu(const Menu& menu, int depth = 0);
// Each status item: "item: image=I alternate=A tip=\"T\" id=X" then its menu.
std::string describeStatusBar(const StatusBar& bar);

}  // namespace platform::appkit
