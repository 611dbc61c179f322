#pragma once

#include <memory>
#include <string>

#include "platform/appkit/ActionSender.h"

namespace platform::appkit {

class ActionTarget;
class Menu;

// One entry of a menu: a titled command, a submenu holder or a separator. It holds its
// target weakly, as the owner of the target is expected to keep it.
class MenuItem : public ActionSender {
 public:
  explicit MenuItem(std::string title = {}, std::string action = {},
                    std::string keyEquivalent = {});
  static std::shared_ptr<MenuItem> separator();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ActionTarget> target) { target_ = std::move(target); }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool isSeparatorItem() const { return separator_; }

  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }

  // What a click does: a visible, enabled item with an action sends it to its living
  // target. Answers whether the action was performed.
  bool performClick();

 private:
  std::string title_;
  std::string action_;
  std::string keyEquivalent_;
  std::weak_ptr<ActionTarget> target_;
  bool enabled_ = true;
  bool hidden_ = false;
  bool separator_ = false;
  std::shared_ptr<Menu> submenu_;
};

}  // namespace platform::appkit
