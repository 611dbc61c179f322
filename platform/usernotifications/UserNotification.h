#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::usernotifications {

// The system's user notification: what the process's notification centre delivers,
// schedules, lists and reports the user's answers with. The caller fills the first
// kind of field; the delivery state (actualDeliveryDate, presented, remote) and the
// answer (activationType, response, additionalActivationAction) are the centre's own,
// which it sets on delivery and on an answer.
struct UserNotification {
  using Date = Clock::WallTime;

  // An extra button of a notification.
  struct Action {
    std::optional<std::string> identifier{};
    std::optional<std::string> title{};

    // {"identifier", "title"}, each only when present.
    PropertyValue::Dictionary dictionary() const;
    // Entries that are missing or not text give absent values.
    static Action fromDictionary(const PropertyValue::Dictionary& dictionary);
    std::string description() const;

    bool operator==(const Action&) const = default;
  };

  // A time zone by its database name ("Europe/Berlin").
  struct TimeZone {
    std::string name;

    bool operator==(const TimeZone&) const = default;
  };

  // A repeat interval as calendar units; units that are absent do not take part.
  struct DateComponents {
    std::optional<std::int64_t> era{}, year{}, month{}, day{}, hour{}, minute{}, second{},
        weekday{}, weekdayOrdinal{}, weekOfMonth{}, weekOfYear{};

    // The units that are set, "hour: 9; minute: 30".
    std::string description() const;

    bool operator==(const DateComponents&) const = default;
  };

  // The user's reply: its text and the text's attributes.
  struct AttributedText {
    std::string text;
    PropertyValue::Dictionary attributes{};

    bool operator==(const AttributedText&) const = default;
  };

  // How the user answered: the system's activation types.
  static constexpr std::int64_t kActivationNone = 0;
  static constexpr std::int64_t kActivationContentsClicked = 1;
  static constexpr std::int64_t kActivationActionButtonClicked = 2;
  static constexpr std::int64_t kActivationReplied = 3;
  static constexpr std::int64_t kActivationAdditionalActionClicked = 4;

  // A notification that has only its identifier.
  static UserNotification withIdentifier(std::string identifier) {
    UserNotification notification;
    notification.identifier = std::move(identifier);
    return notification;
  }

  // How descriptions print a value: "(null)" when absent, a date in UTC as
  // "2026-12-13 08:30:00 +0000".
  static std::string describe(const std::optional<std::string>& text);
  static std::string describe(const std::optional<Date>& date);

  // One line: "<UserNotification: 0x…> {title: …, …}" with the fields a caller fills.
  std::string description() const;

  std::optional<std::string> title{};
  std::optional<std::string> subtitle{};
  std::optional<std::string> informativeText{};
  std::optional<std::string> actionButtonTitle{};
  std::optional<Date> deliveryDate{};
  std::optional<TimeZone> deliveryTimeZone{};
  std::optional<DateComponents> deliveryRepeatInterval{};
  // The centre's: set on delivery.
  std::optional<Date> actualDeliveryDate{};
  bool presented = false;
  bool remote = false;
  std::optional<std::string> soundName{};
  bool hasActionButton = false;
  // The centre's: set on an answer.
  std::int64_t activationType = kActivationNone;
  std::optional<std::string> otherButtonTitle{};
  std::optional<std::string> identifier{};
  bool hasReplyButton = false;
  std::optional<std::string> responsePlaceholder{};
  // The centre's: set on an answer.
  std::optional<AttributedText> response{};
  std::optional<std::vector<Action>> additionalActions{};
  // The centre's: set on an answer.
  std::optional<Action> additionalActivationAction{};

  bool operator==(const UserNotification&) const = default;
};

}  // namespace platform::usernotifications
