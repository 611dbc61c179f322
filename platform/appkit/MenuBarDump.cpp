/*
 * Renders menus and status bars as indented text by walking each menu's items, recursing into
 * submenus, and listing each status item's button before its menu.
 */
#include "platform/appkit/MenuBarDump.h"

#include "platform/appkit/Image.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/MenuItem.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusBarButton.h"
#include "platform/appkit/StatusItem.h"

namespace platform::appkit {

std::string describeMenu(const Menu& menu, int depth) {
  std::string text;
  // Two spaces per level; for example, depth 2 gives four spaces.
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& item : menu.items()) {
    text += indent;
    if (item->isSeparatorItem()) {
      text += "----\n";
      // A separator prints no title and no flags.
      continue;
    }
    text += item->title();
    if (!item->action().empty()) text += " [" + item->action() + "]";
    if (!item->keyEquivalent().empty()) text += " key=" + item->keyEquivalent();
    if (!item->isEnabled()) text += " (disabled)";
    if (item->isHidden()) text += " (hidden)";
    text += "\n";
    // Submenu items follow their holder directly, one level deeper.
    if (item->submenu()) text += describeMenu(*item->submenu(), depth + 1);
  }
  return text;
}

std::string describeStatusBar(const StatusBar& bar) {
  std::string text;
  for (const auto& item : bar.items()) {
    // Used without a null check, since the StatusItem constructor always makes a button.
    const auto& button = item->button();
    text += "item: image=" + describeImage(button->image()) +
            " alternate=" + describeImage(button->alternateImage()) + " tip=\"" +
            button->toolTip() + "\" id=" + button->accessibilityIdentifier() + "\n";
    // The item's menu is indented one level under the item's line.
    if (item->menu()) text += describeMenu(*item->menu(), 1);
  }
  return text;
}

}  // namespace platform::appkit
