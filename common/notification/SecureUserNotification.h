#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/usernotifications/UserNotification.h"

namespace common {

// A user notification as it crosses between the agent, the main application and the
// notification service, in place of the system's own record: the twenty fields of the
// system notification that the answer and the display need. Only the fields that are
// set travel. The six fields that are the notification centre's own (delivery state and
// answer) travel too, but never go back into a system notification: see
// userNotification().
struct SecureUserNotification {
  using UserNotification = platform::usernotifications::UserNotification;
  using Date = UserNotification::Date;
  using Action = UserNotification::Action;
  using TimeZone = UserNotification::TimeZone;
  using DateComponents = UserNotification::DateComponents;
  using AttributedText = UserNotification::AttributedText;

  static constexpr std::int64_t kActivationNone = UserNotification::kActivationNone;
  static constexpr std::int64_t kActivationContentsClicked =
      UserNotification::kActivationContentsClicked;
  static constexpr std::int64_t kActivationActionButtonClicked =
      UserNotification::kActivationActionButtonClicked;
  static constexpr std::int64_t kActivationReplied = UserNotification::kActivationReplied;
  static constexpr std::int64_t kActivationAdditionalActionClicked =
      UserNotification::kActivationAdditionalActionClicked;

  // A record that only names a notification, to have it removed.
  static SecureUserNotification withIdentifier(std::string identifier) {
    SecureUserNotification notification;
    notification.identifier = std::move(identifier);
    return notification;
  }

  // Every one of the twenty fields of `notification`, the centre's own included.
  static SecureUserNotification fromNotification(const UserNotification& notification);
  // A new system notification with the fields a caller may fill, each when the record
  // holds it; the delivery state and the answer stay the system's defaults, for the
  // centre alone sets them.
  UserNotification userNotification() const;
  // One line: the record, the description of userNotification() inside its braces,
  // then the delivery state and the answer.
  std::string description() const;

  std::optional<std::string> title{};
  std::optional<std::string> subtitle{};
  std::optional<std::string> informativeText{};
  std::optional<std::string> actionButtonTitle{};
  std::optional<Date> deliveryDate{};
  std::optional<TimeZone> deliveryTimeZone{};
  std::optional<DateComponents> deliveryRepeatInterval{};
  // Set by the system on delivery.
  std::optional<Date> actualDeliveryDate{};
  bool presented = false;
  bool remote = false;
  std::optional<std::string> soundName{};
  bool hasActionButton = false;
  std::int64_t activationType = kActivationNone;
  std::optional<std::string> otherButtonTitle{};
  std::optional<std::string> identifier{};
  bool hasReplyButton = false;
  std::optional<std::string> responsePlaceholder{};
  std::optional<AttributedText> response{};
  std::optional<std::vector<Action>> additionalActions{};
  std::optional<Action> additionalActivationAction{};

  bool operator==(const SecureUserNotification&) const = default;
};

}  // namespace common
