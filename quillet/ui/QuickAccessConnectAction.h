#pragma once

#include <memory>
#include <string>

#include "platform/appkit/ActionTarget.h"
#include "quillet/contracts/HLCLocation.h"

namespace quillet {
class StatusBarControllerDelegate;
}

namespace quillet::ui {

// The target of one quick-access menu entry: connects to its location through the
// delegate the submenu was built with. Menu entries hold targets weakly, so the
// controller keeps these alive until the submenu is rebuilt.
class QuickAccessConnectAction final : public platform::appkit::ActionTarget {
 public:
  QuickAccessConnectAction(std::shared_ptr<StatusBarControllerDelegate> delegate,
                           std::shared_ptr<const HLCLocation> location, std::string source);

  bool performAction(const std::string& action, platform::appkit::ActionSender& sender) override;
  void connect();

  const std::shared_ptr<const HLCLocation>& location() const { return location_; }
  const std::string& source() const { return source_; }

 private:
  const std::shared_ptr<StatusBarControllerDelegate> delegate_;
  const std::shared_ptr<const HLCLocation> location_;
  const std::string source_;
};

}  // namespace quillet::ui
