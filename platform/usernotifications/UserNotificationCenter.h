#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/usernotifications/DesktopNotificationBridge.h"
#include "platform/usernotifications/UserNotification.h"

namespace platform::usernotifications {

class UserNotificationCenter;

// Told when the user answered a notification of the centre.
class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;

  virtual void didActivateNotification(UserNotificationCenter& center,
                                       const UserNotification& notification) = 0;
  virtual void didDismissAlert(UserNotificationCenter& center,
                               const UserNotification& notification) = 0;
};

// The user-notification centre of one process: the notifications it delivered and
// scheduled, kept here with every property of the transferable record. The user's answers
// come in through activate() and dismiss() and go to the delegate. With a desktop, the
// delivered notifications are also shown there and its answers come in the same way.
//
// Threads: every operation may be called from any thread; the delegate is called on the
// answering thread, without the centre's lock held.
class UserNotificationCenter {
 public:
  using Notification = UserNotification;

  explicit UserNotificationCenter(std::shared_ptr<Clock> clock = Clock::system(),
                                  std::unique_ptr<DesktopNotifications> desktop = nullptr);

  // The process's centre, made on first use; on the session bus's desktop notification
  // service when there is one.
  static const std::shared_ptr<UserNotificationCenter>& defaultCenter();

  // Held weakly.
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;

  // Shown at once, stamped with the delivery time; one of the same identifier is replaced.
  void deliverNotification(Notification notification);
  void scheduleNotification(Notification notification);
  // By identifier; a notification without one names nothing.
  void removeScheduledNotification(const Notification& notification);
  void removeDeliveredNotification(const Notification& notification);
  void removeAllDeliveredNotifications();
  std::vector<Notification> deliveredNotifications() const;
  std::vector<Notification> scheduledNotifications() const;

  // The user clicked the delivered notification `identifier` (activation type as the
  // record defines) or dismissed it; false when no such notification is delivered.
  bool activate(const std::string& identifier, std::int64_t activationType);
  bool dismiss(const std::string& identifier);

 private:
  std::optional<Notification> deliveredWithIdentifier(const std::string& identifier) const;
  bool answer(const std::string& identifier, std::int64_t activationType,
              std::optional<Notification::Action> additionalAction);
  void onDesktopAction(const std::string& identifier, const std::string& key);
  // Every delivered one with `all`; the identifiers to close on the desktop.
  std::vector<std::string> removeDelivered(const std::optional<std::string>& identifier, bool all);

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;  // guarded by mutex_
  std::vector<Notification> delivered_;                     // guarded by mutex_
  std::vector<Notification> scheduled_;                     // guarded by mutex_
  // Keeps the desktop in the order of the changes to delivered_; taken before mutex_.
  std::mutex desktopMutex_;
  // Last, so its thread stops before the rest of the centre goes.
  const std::unique_ptr<DesktopNotifications> desktop_;
};

}  // namespace platform::usernotifications
