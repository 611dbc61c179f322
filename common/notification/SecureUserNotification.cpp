/*
 * Converts between the system notification and the record, and describes the record on one line.
 * fromNotification copies all twenty fields. userNotification copies back only the fourteen a
 * sender fills and leaves actualDeliveryDate, presented, remote, activationType, response and
 * additionalActivationAction to the system. description reuses the system notification's own text
 * and appends exactly those six, so each field appears once.
 */
#include "common/notification/SecureUserNotification.h"

#include <cinttypes>

#include "platform/runtime/Format.h"

namespace common {

SecureUserNotification SecureUserNotification::fromNotification(
    const UserNotification& notification) {
  SecureUserNotification record;
  record.title = notification.title;
  record.subtitle = notification.subtitle;
  record.informativeText = notification.informativeText;
  record.actionButtonTitle = notification.actionButtonTitle;
  record.deliveryDate = notification.deliveryDate;
  record.deliveryTimeZone = notification.deliveryTimeZone;
  record.deliveryRepeatInterval = notification.deliveryRepeatInterval;
  record.actualDeliveryDate = notification.actualDeliveryDate;
  record.presented = notification.presented;
  record.remote = notification.remote;
  record.soundName = notification.soundName;
  record.hasActionButton = notification.hasActionButton;
  record.activationType = notification.activationType;
  record.otherButtonTitle = notification.otherButtonTitle;
  record.identifier = notification.identifier;
  record.hasReplyButton = notification.hasReplyButton;
  record.responsePlaceholder = notification.responsePlaceholder;
  record.response = notification.response;
  record.additionalActions = notification.additionalActions;
  record.additionalActivationAction = notification.additionalActivationAction;
  return record;
}

SecureUserNotification::UserNotification SecureUserNotification::userNotification() const {
  // Fields the record lacks keep the system notification's defaults; the delivery state
  // and the answer are never taken from the record.
  UserNotification notification;
  notification.title = title;
  notification.subtitle = subtitle;
  notification.informativeText = informativeText;
  notification.actionButtonTitle = actionButtonTitle;
  notification.deliveryDate = deliveryDate;
  notification.deliveryTimeZone = deliveryTimeZone;
  notification.deliveryRepeatInterval = deliveryRepeatInterval;
  notification.soundName = soundName;
  notification.hasActionButton = hasActionButton;
  notification.otherButtonTitle = otherButtonTitle;
  notification.identifier = identifier;
  notification.hasReplyButton = hasReplyButton;
  notification.responsePlaceholder = responsePlaceholder;
  notification.additionalActions = additionalActions;
  return notification;
}

std::string SecureUserNotification::description() const {
  // The system notification's own fields, from inside its braces.
  std::string inner = userNotification().description();
  // The inner text runs from the first '{' up to the next '{' or the end, and then every '}' is
  // removed: "<N: 0x1> {title: A, sound: B}" becomes "title: A, sound: B". Without a '{' the whole
  // description is kept, less its '}'.
  if (const auto open = inner.find('{'); open != std::string::npos) {
    const auto next = inner.find('{', open + 1);
    inner = inner.substr(open + 1, next == std::string::npos ? next : next - open - 1);
  }
  std::erase(inner, '}');
  // The object's address fills %p, and the two flags print as 1 or 0. activationType goes through
  // PRId64 to match its 64-bit type, and an absent response or action prints as "(null)".
  return platform::format(
      "<SecureUserNotification: %p> {%s, actualDeliveryDate: %s, presented: %d, remote: %d, "
      "activationType: %" PRId64 ", response: %s, additionalActivationAction: %s }",
      static_cast<const void*>(this), inner.c_str(),
      UserNotification::describe(actualDeliveryDate).c_str(), presented ? 1 : 0, remote ? 1 : 0,
      activationType, response ? response->text.c_str() : "(null)",
      additionalActivationAction ? additionalActivationAction->description().c_str() : "(null)");
}

}  // namespace common
