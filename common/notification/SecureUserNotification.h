#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/PropertyValue.h"

namespace common {

// A user notification as it crosses between the agent, the main application and the
// notification service: the twenty fields of the system notification that the answer
// and the display need. Only the fields that are set travel.
struct SecureUserNotification {
  using Date = platform::Clock::WallTime;

  // An extra button of a notification.
  struct Action {
    std::optional<std::string> identifier{};
    std::optional<std::string> title{};

    // {"identifier", "title"}, each only when present.
    platform::PropertyValue::Dictionary dictionary() const {
      platform::PropertyValue::Dictionary result;
      if (identifier) result.emplace("identifier", *identifier);
      if (title) result.emplace("title", *title);
      return result;
    }
    // Entries that are missing or not text give absent values.
    static Action fromDictionary(const platform::PropertyValue::Dictionary& dictionary) {
      Action action;
      const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = dictionary.find(key);
        if (found == dictionary.end() || found->second.asString() == nullptr) return std::nullopt;
        return *found->second.asString();
      };
      action.identifier = text("identifier");
      action.title = text("title");
      return action;
    }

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

    bool operator==(const DateComponents&) const = default;
  };

  // The user's reply: its text and the text's attributes.
  struct AttributedText {
    std::string text;
    platform::PropertyValue::Dictionary attributes{};

    bool operator==(const AttributedText&) const = default;
  };

  // How the user answered: the system's activation types.
  static constexpr std::int64_t kActivationNone = 0;
  static constexpr std::int64_t kActivationContentsClicked = 1;
  static constexpr std::int64_t kActivationActionButtonClicked = 2;
  static constexpr std::int64_t kActivationReplied = 3;
  static constexpr std::int64_t kActivationAdditionalActionClicked = 4;

  // A record that only names a notification, to have it removed.
  static SecureUserNotification withIdentifier(std::string identifier) {
    SecureUserNotification notification;
    notification.identifier = std::move(identifier);
    return notification;
  }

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
