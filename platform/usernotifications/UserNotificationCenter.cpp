#include "platform/usernotifications/UserNotificationCenter.h"

#include <algorithm>
#include <utility>

namespace platform::usernotifications {
namespace {

using Notification = common::SecureUserNotification;

void eraseIdentifier(std::vector<Notification>& list,
                     const std::optional<std::string>& identifier) {
  if (!identifier) return;
  std::erase_if(list, [&](const Notification& n) { return n.identifier == identifier; });
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)) {}

const std::shared_ptr<UserNotificationCenter>& UserNotificationCenter::defaultCenter() {
  static const auto* center =
      new std::shared_ptr<UserNotificationCenter>(std::make_shared<UserNotificationCenter>());
  return *center;
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::deliverNotification(Notification notification) {
  notification.actualDeliveryDate = clock_->wallNow();
  notification.presented = true;
  std::lock_guard lock(mutex_);
  eraseIdentifier(delivered_, notification.identifier);
  delivered_.push_back(std::move(notification));
}

void UserNotificationCenter::scheduleNotification(Notification notification) {
  std::lock_guard lock(mutex_);
  eraseIdentifier(scheduled_, notification.identifier);
  scheduled_.push_back(std::move(notification));
}

void UserNotificationCenter::removeScheduledNotification(const Notification& notification) {
  std::lock_guard lock(mutex_);
  eraseIdentifier(scheduled_, notification.identifier);
}

void UserNotificationCenter::removeDeliveredNotification(const Notification& notification) {
  std::lock_guard lock(mutex_);
  eraseIdentifier(delivered_, notification.identifier);
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  std::lock_guard lock(mutex_);
  delivered_.clear();
}

std::vector<Notification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<Notification> UserNotificationCenter::scheduledNotifications() const {
  std::lock_guard lock(mutex_);
  return scheduled_;
}

std::optional<Notification> UserNotificationCenter::deliveredWithIdentifier(
    const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(delivered_.begin(), delivered_.end(), [&](const Notification& n) {
    return n.identifier == identifier;
  });
  if (found == delivered_.end()) return std::nullopt;
  return *found;
}

bool UserNotificationCenter::activate(const std::string& identifier, std::int64_t activationType) {
  auto notification = deliveredWithIdentifier(identifier);
  if (!notification) return false;
  notification->activationType = activationType;
  if (auto target = delegate()) target->didActivateNotification(*this, *notification);
  return true;
}

bool UserNotificationCenter::dismiss(const std::string& identifier) {
  const auto notification = deliveredWithIdentifier(identifier);
  if (!notification) return false;
  if (auto target = delegate()) target->didDismissAlert(*this, *notification);
  return true;
}

}  // namespace platform::usernotifications
