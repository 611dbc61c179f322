/*
 * Converts notification actions to and from property dictionaries and builds the one-line text
 * descriptions of actions, repeat intervals and whole notifications. Each description prints
 * absent optionals as "(null)" through describe, so the same notification always reads the same
 * way. fromDictionary reverses dictionary for the two text fields.
 */
#include "platform/usernotifications/UserNotification.h"

#include <cinttypes>

#include "platform/runtime/Format.h"

namespace platform::usernotifications {

// Absent fields are left out and not stored as empty, so fromDictionary returns an equal Action.
PropertyValue::Dictionary UserNotification::Action::dictionary() const {
  PropertyValue::Dictionary result;
  if (identifier) result.emplace("identifier", *identifier);
  if (title) result.emplace("title", *title);
  return result;
}

UserNotification::Action UserNotification::Action::fromDictionary(
    const PropertyValue::Dictionary& dictionary) {
  // An entry whose value is not text counts as missing.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.asString() == nullptr) return std::nullopt;
    return *found->second.asString();
  };
  return Action{text("identifier"), text("title")};
}

std::string UserNotification::Action::description() const {
  return "<Action: identifier: " + describe(identifier) + ", title: " + describe(title) + ">";
}

// Units follow a fixed order and are joined by "; ". With day 1 and weekday 2 set, the result is
// "day: 1; weekday: 2"; with nothing set, it is empty.
std::string UserNotification::DateComponents::description() const {
  std::string text;
  const auto add = [&text](const char* unit, const std::optional<std::int64_t>& value) {
    if (!value) return;
    if (!text.empty()) text += "; ";
    text += format("%s: %" PRId64, unit, *value);
  };
  add("era", era);
  add("year", year);
  add("month", month);
  add("day", day);
  add("hour", hour);
  add("minute", minute);
  add("second", second);
  add("weekday", weekday);
  add("weekdayOrdinal", weekdayOrdinal);
  add("weekOfMonth", weekOfMonth);
  add("weekOfYear", weekOfYear);
  return text;
}

std::string UserNotification::describe(const std::optional<std::string>& text) {
  return text ? *text : "(null)";
}

std::string UserNotification::describe(const std::optional<Date>& date) {
  return date ? PropertyValue(*date).description() : "(null)";
}

std::string UserNotification::description() const {
  // Absent actions print "(null)" and an empty list prints "()". The size check puts ", " before
  // every action except the first, because only "(" is there before the first.
  std::string actions = "(null)";
  if (additionalActions) {
    actions = "(";
    for (const Action& action : *additionalActions) {
      if (actions.size() > 1) actions += ", ";
      actions += action.description();
    }
    actions += ")";
  }
  // The pointer is the address of this object, so two equal copies describe differently. The
  // centre-owned fields are not printed.
  return format(
      "<UserNotification: %p> {title: %s, subtitle: %s, informativeText: %s, "
      "actionButtonTitle: %s, deliveryDate: %s, deliveryTimeZone: %s, "
      "deliveryRepeatInterval: %s, soundName: %s, hasActionButton: %d, "
      "otherButtonTitle: %s, identifier: %s, hasReplyButton: %d, responsePlaceholder: %s, "
      "additionalActions: %s}",
      static_cast<const void*>(this), describe(title).c_str(), describe(subtitle).c_str(),
      describe(informativeText).c_str(), describe(actionButtonTitle).c_str(),
      describe(deliveryDate).c_str(), deliveryTimeZone ? deliveryTimeZone->name.c_str() : "(null)",
      deliveryRepeatInterval ? deliveryRepeatInterval->description().c_str() : "(null)",
      describe(soundName).c_str(), hasActionButton ? 1 : 0, describe(otherButtonTitle).c_str(),
      describe(identifier).c_str(), hasReplyButton ? 1 : 0, describe(responsePlaceholder).c_str(),
      actions.c_str());
}

}  // namespace platform::usernotifications
