#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/notification/SecureUserNotification.h"

namespace quillet {

// The user-notification service of the main application: delivers, schedules and
// withdraws the product's notifications.
class UserNotificationsProtocol {
 public:
  using NotificationsReply =
      std::function<void(const std::vector<common::SecureUserNotification>&)>;
  using Reply = std::function<void()>;

  virtual ~UserNotificationsProtocol() = default;

  virtual void scheduledNotifications(NotificationsReply reply) = 0;
  virtual void scheduleNotification(const common::SecureUserNotification& notification) = 0;
  // Withdraws the delivered notifications whose identifier starts with `prefix`, except
  // the one named `identifier`; `terminate` lets the service quit afterwards.
  virtual void removeOldNotificationsWithIdentifier(const std::optional<std::string>& identifier,
                                                    const std::string& prefix, bool terminate,
                                                    Reply completion) = 0;
  virtual void removeScheduledNotification(const common::SecureUserNotification& notification) = 0;
  virtual void deliveredNotifications(NotificationsReply reply) = 0;
  virtual void deliverNotification(const common::SecureUserNotification& notification) = 0;
  // Matches by identifier.
  virtual void removeDeliveredNotification(const common::SecureUserNotification& notification) = 0;
  virtual void removeAllDeliveredNotifications() = 0;
};

}  // namespace quillet
