#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/ActionSender.h"
#include "platform/appkit/ButtonCell.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class ActionTarget;
class Image;

// A push button: a view whose cell holds the title and look, sending its action to a
// weakly held target when clicked.
class Button : public View, public ActionSender {
 public:
  explicit Button(std::string title = {}, std::string action = {}, Rect frame = {});

  const std::string& title() const { return cell_->title(); }
  virtual void setTitle(std::string title) { cell_->setTitle(std::move(title)); }
  const std::string& alternateTitle() const { return cell_->alternateTitle(); }
  void setAlternateTitle(std::string title) { cell_->setAlternateTitle(std::move(title)); }
  int state() const { return state_; }
  virtual void setState(int state) { state_ = state; }
  const std::shared_ptr<ButtonCell>& cell() const { return cell_; }
  // The new cell takes over the current title.
  void setCell(std::shared_ptr<ButtonCell> cell);

  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ActionTarget> target) { target_ = std::move(target); }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  // Look and keys, as the system names them.
  static constexpr int kMomentaryLightButton = 0;
  static constexpr int kSwitchButton = 3;
  static constexpr int kShadowlessSquareBezelStyle = 6;
  int buttonType = kMomentaryLightButton;
  int bezelStyle = 0;
  bool bordered = true;
  std::string keyEquivalent;
  unsigned keyEquivalentModifierMask = 0;
  std::shared_ptr<const Image> image;
  std::shared_ptr<const Image> alternateImage;

  bool isEnabled() const { return cell_->isEnabled(); }
  void setEnabled(bool enabled) { cell_->setEnabled(enabled); }

  // Sends the action when enabled and the target lives; answers whether it was taken.
  bool performClick();

 private:
  std::shared_ptr<ButtonCell> cell_ = std::make_shared<ButtonCell>();
  int state_ = 0;
  std::string action_;
  std::weak_ptr<ActionTarget> target_;
  std::int64_t tag_ = 0;
};

}  // namespace platform::appkit
