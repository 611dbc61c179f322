#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/notification/SecureUserNotification.h"
#include "platform/runtime/Clock.h"
#include "platform/usernotifications/UserNotificationCenter.h"
#include "platform/xpc/Connection.h"

namespace bellwick {

// The object one accepted connection exports: it schedules, delivers, lists and removes
// notifications in the process's notification centre for its peer, and, as the centre's
// delegate, reports the user's answers back over the same connection. Records from the
// peer become system notifications through userNotification(), so the fields that only
// the centre sets (delivery state, answer) never come from the peer.
//
// Threads: requests arrive on the connection's queue, answers on the centre's answering
// thread. The only state, the weak connection and the peer's pid, is set at creation.
class Bellwick final : public platform::usernotifications::UserNotificationCenterDelegate,
                       public std::enable_shared_from_this<Bellwick> {
 public:
  using Notification = common::SecureUserNotification;
  using SystemNotification = platform::usernotifications::UserNotification;
  using NotificationsReply = std::function<void(const std::vector<Notification>&)>;
  using Center = platform::usernotifications::UserNotificationCenter;

  // How old a delivered notification of the same identifier must be before a new one
  // replaces it.
  static constexpr std::chrono::seconds kReplaceAfter{15};

  // Takes over the centre's delegate and clears its delivered notifications.
  static std::shared_ptr<Bellwick> create(std::weak_ptr<platform::xpc::Connection> connection,
                                          std::shared_ptr<Center> center,
                                          std::shared_ptr<platform::Clock> clock);
  Bellwick(const Bellwick&) = delete;
  Bellwick& operator=(const Bellwick&) = delete;

  // The eight requests of the peer, by their message names; they keep this object alive.
  platform::xpc::Connection::ExportedObject exportedObject();

  void scheduledNotifications(const NotificationsReply& reply) const;
  void scheduleNotification(const Notification& notification);
  // Never answers: the flag and the completion belong to the caller's side.
  void removeOldNotificationsWithIdentifier(const std::optional<std::string>& identifier,
                                            const std::optional<std::string>& prefix);
  void removeScheduledNotification(const Notification& notification);
  void deliveredNotifications(const NotificationsReply& reply) const;
  void deliverNotification(const Notification& notification);
  void removeDeliveredNotification(const Notification& notification);
  void removeAllDeliveredNotifications();

  void didActivateNotification(Center& center, const SystemNotification& notification) override;
  void didDismissAlert(Center& center, const SystemNotification& notification) override;

 private:
  Bellwick(std::weak_ptr<platform::xpc::Connection> connection, std::shared_ptr<Center> center,
           std::shared_ptr<platform::Clock> clock);
  void report(Center& center, const SystemNotification& notification, bool activated);
  static std::vector<Notification> records(const std::vector<SystemNotification>& notifications);

  const std::weak_ptr<platform::xpc::Connection> conn_;
  const pid_t processIdentifier_;
  const std::shared_ptr<Center> center_;
  const std::shared_ptr<platform::Clock> clock_;
};

}  // namespace bellwick
