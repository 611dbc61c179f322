/*
 * Serves one peer connection through the notification centre. exportedObject maps eight message
 * names to wrappers that decode the arguments and call the matching member, which forwards to
 * center_. Records are converted with userNotification() on the way in and fromNotification on the
 * way out. As the centre's delegate, the object handles activations and dismissals in report,
 * which removes the notification from the centre and calls the peer back over the weakly held
 * connection. Objects come only from create, which puts them in a shared_ptr before
 * shared_from_this is needed, installs the delegate and clears earlier deliveries.
 */
#include "bellwick/Bellwick.h"

#include <syslog.h>

#include <exception>
#include <utility>

#include "platform/runtime/Format.h"
#include "quillet/xpc/XpcValues.h"

namespace bellwick {
namespace {

namespace v = quillet::xpcvalues;
using platform::PropertyValue;
using Reply = platform::xpc::Connection::Reply;

// Wraps the converted list in a one-element array, so the reply's arguments carry the whole list
// as argument 0.
PropertyValue notificationsValue(const std::vector<common::SecureUserNotification>& list) {
  PropertyValue::Array array;
  for (const auto& notification : list) array.push_back(v::notification(notification));
  return PropertyValue(PropertyValue::Array{PropertyValue(std::move(array))});
}

}  // namespace

std::shared_ptr<Bellwick> Bellwick::create(std::weak_ptr<platform::xpc::Connection> connection,
                                           std::shared_ptr<Center> center,
                                           std::shared_ptr<platform::Clock> clock) {
  // The constructor is private, so create uses new; the object must already be owned by a
  // shared_ptr before setDelegate runs and before exportedObject calls shared_from_this.
  std::shared_ptr<Bellwick> bellwick(
      new Bellwick(std::move(connection), std::move(center), std::move(clock)));
  bellwick->center_->setDelegate(bellwick);
  // Each accepted connection starts with nothing delivered, including what an earlier connection
  // left in the shared centre.
  bellwick->center_->removeAllDeliveredNotifications();
  return bellwick;
}

Bellwick::Bellwick(std::weak_ptr<platform::xpc::Connection> connection,
                   std::shared_ptr<Center> center, std::shared_ptr<platform::Clock> clock)
    : conn_(std::move(connection)),
      processIdentifier_([&] {
        // conn_ is declared before processIdentifier_, so it is already set here; reordering the
        // fields would read an empty pointer. An expired or empty connection gives pid 0.
        const auto locked = conn_.lock();
        return locked ? locked->peer().pid : 0;
      }()),
      center_(std::move(center)),
      clock_(std::move(clock)) {}

platform::xpc::Connection::ExportedObject Bellwick::exportedObject() {
  using A = const PropertyValue::Array&;
  // Each method holds this object: the connection owns its exported object, while this
  // object holds the connection only weakly.
  const auto method = [self = shared_from_this()](auto body) {
    return [self, body](const PropertyValue& arguments, Reply reply) {
      body(*self, v::arguments(arguments), std::move(reply));
    };
  };
  // Adapts the peer's Reply to a NotificationsReply; when the peer sent no reply handler, the list
  // is still built but nothing is sent.
  const auto listReply = [](Reply reply) {
    return [reply = std::move(reply)](const std::vector<Notification>& list) {
      if (reply) reply(notificationsValue(list));
    };
  };
  platform::xpc::Connection::ExportedObject object;
  object["scheduledNotifications:"] = method([listReply](Bellwick& self, A, Reply reply) {
    self.scheduledNotifications(listReply(std::move(reply)));
  });
  // A first argument that does not decode as a notification drops the request with no answer; the
  // other single-notification requests below do the same.
  object["scheduleNotification:"] = method([](Bellwick& self, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) self.scheduleNotification(*n);
  });
  object["removeOldNotificationsWithIdentifier:prefix:terminate:completion:"] =
      method([](Bellwick& self, A a, Reply) {
        auto identifier = v::optionalStringAt(a, 0);
        auto prefix = v::optionalStringAt(a, 1);
        // If either of the first two arguments fails to decode, nothing is removed; the flag and
        // completion arguments are never read.
        if (!identifier || !prefix) return;
        self.removeOldNotificationsWithIdentifier(*identifier, *prefix);
      });
  object["removeScheduledNotification:"] = method([](Bellwick& self, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) self.removeScheduledNotification(*n);
  });
  object["deliveredNotifications:"] = method([listReply](Bellwick& self, A, Reply reply) {
    self.deliveredNotifications(listReply(std::move(reply)));
  });
  object["deliverNotification:"] = method([](Bellwick& self, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) self.deliverNotification(*n);
  });
  object["removeDeliveredNotification:"] = method([](Bellwick& self, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) self.removeDeliveredNotification(*n);
  });
  object["removeAllDeliveredNotifications"] =
      method([](Bellwick& self, A, Reply) { self.removeAllDeliveredNotifications(); });
  return object;
}

std::vector<Bellwick::Notification> Bellwick::records(
    const std::vector<SystemNotification>& notifications) {
  std::vector<Notification> list;
  list.reserve(notifications.size());
  for (const auto& notification : notifications) {
    list.push_back(Notification::fromNotification(notification));
  }
  return list;
}

void Bellwick::scheduledNotifications(const NotificationsReply& reply) const {
  reply(records(center_->scheduledNotifications()));
}

void Bellwick::scheduleNotification(const Notification& notification) {
  center_->scheduleNotification(notification.userNotification());
}

void Bellwick::removeOldNotificationsWithIdentifier(const std::optional<std::string>& identifier,
                                                    const std::optional<std::string>& prefix) {
  // Example: with wallNow at 100 s and kReplaceAfter at 15 s, the cut-off is 85 s; a delivery at
  // 84 s is old enough, and one at 85 s is not.
  const auto cutOff = clock_->wallNow() - kReplaceAfter;
  for (const SystemNotification& delivered : center_->deliveredNotifications()) {
    if (!delivered.identifier) continue;
    bool remove = false;
    // An identifier match is judged by age alone and never falls through to the prefix test. A
    // missing identifier argument matches nothing, since delivered.identifier is set at this
    // point.
    if (delivered.identifier == identifier) {
      // Without a delivery date the notification counts as recent.
      remove = delivered.actualDeliveryDate && *delivered.actualDeliveryDate < cutOff;
    } else if (prefix && !prefix->empty()) {
      // The prefix is searched anywhere in the identifier, so "connection" matches
      // "vpnconnection.connected". An empty prefix is excluded above because find would match
      // every identifier.
      remove = delivered.identifier->find(*prefix) != std::string::npos;
    }
    if (remove) center_->removeDeliveredNotification(delivered);
  }
}

void Bellwick::removeScheduledNotification(const Notification& notification) {
  center_->removeScheduledNotification(notification.userNotification());
}

void Bellwick::deliveredNotifications(const NotificationsReply& reply) const {
  reply(records(center_->deliveredNotifications()));
}

void Bellwick::deliverNotification(const Notification& notification) {
  center_->deliverNotification(notification.userNotification());
}

void Bellwick::removeDeliveredNotification(const Notification& notification) {
  center_->removeDeliveredNotification(notification.userNotification());
}

void Bellwick::removeAllDeliveredNotifications() { center_->removeAllDeliveredNotifications(); }

void Bellwick::didActivateNotification(Center& center, const SystemNotification& notification) {
  report(center, notification, true);
}

void Bellwick::didDismissAlert(Center& center, const SystemNotification& notification) {
  report(center, notification, false);
}

void Bellwick::report(Center& center, const SystemNotification& notification, bool activated) {
  // Removed first and unconditionally, so an answered notification leaves the centre even when no
  // peer is left to hear of it.
  center.removeDeliveredNotification(notification);
  const auto connection = conn_.lock();
  // Address and pid are taken outside the try, so both the asynchronous error handler and the
  // catch can log them.
  const void* address = connection.get();
  const pid_t pid = processIdentifier_;
  try {
    if (!connection) return;
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [address, pid, activated](const platform::Error& error) {
          syslog(LOG_ERR,
                 activated ? "Notification error for %p, pid %d [%s]"
                           : "Notification dismiss error for %p, pid %d [%s]",
                 address, pid, error.fullDescription().c_str());
        });
    proxy.call(activated ? "didActivateNotification:" : "didDismissNotification:",
               PropertyValue(PropertyValue::Array{
                   v::notification(Notification::fromNotification(notification))}));
  } catch (const std::exception& exception) {
    syslog(LOG_ERR,
           activated ? "Notification ended with an exception for %p, pid %d [%s]"
                     : "Notification dismiss ended with an exception for %p, pid %d [%s]",
           address, pid, exception.what());
  }
}

}  // namespace bellwick
