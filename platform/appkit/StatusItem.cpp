/*
 * Gives each status item its length and a new button, so button() is never null.
 */
#include "platform/appkit/StatusItem.h"

#include "platform/appkit/StatusBarButton.h"

namespace platform::appkit {

StatusItem::StatusItem(double length)
    : length_(length), button_(std::make_shared<StatusBarButton>()) {}

}  // namespace platform::appkit
