#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/ActionSender.h"

namespace platform::appkit {

class ActionTarget;

// A push button that sends its action to a weakly held target when clicked.
class Button : public ActionSender {
 public:
  explicit Button(std::string title = {}, std::string action = {})
      : title_(std::move(title)), action_(std::move(action)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ActionTarget> target) { target_ = std::move(target); }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // Sends the action when enabled and the target lives; answers whether it was taken.
  bool performClick();

 private:
  std::string title_;
  std::string action_;
  std::weak_ptr<ActionTarget> target_;
  std::int64_t tag_ = 0;
  bool enabled_ = true;
};

}  // namespace platform::appkit
