/*
 * Routes one quick-access entry's "connect:" action to the delegate, passing the entry's location
 * and source label.
 */
#include "quillet/ui/QuickAccessConnectAction.h"

#include "quillet/contracts/StatusBarControllerDelegate.h"

namespace quillet::ui {

QuickAccessConnectAction::QuickAccessConnectAction(
    std::shared_ptr<StatusBarControllerDelegate> delegate,
    std::shared_ptr<const HLCLocation> location, std::string source)
    : delegate_(std::move(delegate)), location_(std::move(location)), source_(std::move(source)) {}

bool QuickAccessConnectAction::performAction(const std::string& action,
                                             platform::appkit::ActionSender&) {
  // Any other action is declined, and a missing delegate makes connect do nothing.
  if (action != "connect:") return false;
  connect();
  return true;
}

void QuickAccessConnectAction::connect() {
  if (delegate_) delegate_->statusBarQuickAccessWithLocation(location_, source_);
}

}  // namespace quillet::ui
