#include "platform/appkit/Button.h"

#include "platform/appkit/ActionTarget.h"

namespace platform::appkit {

bool Button::performClick() {
  if (!enabled_ || action_.empty()) return false;
  auto target = target_.lock();
  return target && target->performAction(action_, *this);
}

}  // namespace platform::appkit
