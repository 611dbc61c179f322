#pragma once

#include "common/notification/SecureUserNotification.h"

namespace quillet {

// Told when the user clicked or dismissed one of the product's notifications.
class UserNotificationsDelegateProtocol {
 public:
  virtual ~UserNotificationsDelegateProtocol() = default;

  virtual void didActivateNotification(const common::SecureUserNotification& notification) = 0;
  virtual void didDismissNotification(const common::SecureUserNotification& notification) = 0;
};

}  // namespace quillet
