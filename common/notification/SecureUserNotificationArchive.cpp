/*
 * Encodes a SecureUserNotification as a keyed archive and reads one back. archive writes every
 * key, with null for absent values. It uses member-pointer tables for the plain texts, dates and
 * flags, and builds the time zone, repeat interval, response and actions by hand. unarchive reads
 * the same keys through FieldReader, which treats a missing or null field as absent and a wrong
 * type as failure of the whole record. A nested object that fails also fails the record, while
 * unreadable additional actions are only logged and dropped.
 */
#include "common/notification/SecureUserNotificationArchive.h"

#include <syslog.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveValue.h"
#include "platform/archive/KeyedArchive.h"
#include "platform/runtime/SysLog.h"

namespace common {
namespace {

using platform::ArchiveValue;
using platform::PropertyValue;
using Notification = SecureUserNotification;

// Each table pairs an archive key with the member that holds it, so archive and unarchive walk the
// same list and a field added here is written and read alike.
constexpr std::pair<const char*, std::optional<std::string> Notification::*> kTexts[] = {
    {"title", &Notification::title},
    {"subtitle", &Notification::subtitle},
    {"informativeText", &Notification::informativeText},
    {"actionButtonTitle", &Notification::actionButtonTitle},
    {"soundName", &Notification::soundName},
    {"otherButtonTitle", &Notification::otherButtonTitle},
    {"identifier", &Notification::identifier},
    {"responsePlaceholder", &Notification::responsePlaceholder},
};
constexpr std::pair<const char*, std::optional<Notification::Date> Notification::*> kDates[] = {
    {"deliveryDate", &Notification::deliveryDate},
    {"actualDeliveryDate", &Notification::actualDeliveryDate},
};
// Flags are written as plain booleans, never null, and read back as false when absent or null.
constexpr std::pair<const char*, bool Notification::*> kFlags[] = {
    {"presented", &Notification::presented},
    {"remote", &Notification::remote},
    {"hasActionButton", &Notification::hasActionButton},
    {"hasReplyButton", &Notification::hasReplyButton},
};
using Components = Notification::DateComponents;
// The units of a repeat interval; each is written only when set and read back as absent when
// missing.
constexpr std::pair<const char*, std::optional<std::int64_t> Components::*> kUnits[] = {
    {"era", &Components::era},
    {"year", &Components::year},
    {"month", &Components::month},
    {"day", &Components::day},
    {"hour", &Components::hour},
    {"minute", &Components::minute},
    {"second", &Components::second},
    {"weekday", &Components::weekday},
    {"weekdayOrdinal", &Components::weekdayOrdinal},
    {"weekOfMonth", &Components::weekOfMonth},
    {"weekOfYear", &Components::weekOfYear},
};

constexpr const char* kDeliveryTimeZoneKey = "deliveryTimeZone";
constexpr const char* kDeliveryRepeatIntervalKey = "deliveryRepeatInterval";
constexpr const char* kActivationTypeKey = "activationType";
constexpr const char* kResponseKey = "response";
constexpr const char* kAdditionalActionsKey = "additionalActions";
constexpr const char* kAdditionalActivationActionKey = "additionalActivationAction";
constexpr const char* kTimeZoneNameKey = "name";
constexpr const char* kStringKey = "string";
constexpr const char* kAttributesKey = "attributes";

// An absent value still gets its key, holding archive null, which FieldReader reads back as
// absent.
template <typename T>
ArchiveValue orNull(const std::optional<T>& value) {
  return value ? ArchiveValue(PropertyValue(*value)) : ArchiveValue();
}

// The object carries the date-components kind; an interval with no unit set gives an object with
// no fields.
ArchiveValue::Object dateComponents(const Components& components) {
  ArchiveValue::Object object{std::string(SecureUserNotificationArchive::kDateComponentsKind)};
  for (const auto& [key, unit] : kUnits) {
    if (components.*unit) object.fields.emplace(key, PropertyValue(*(components.*unit)));
  }
  return object;
}

// Reads the fields of one object, each as the one type it may have. A field that is
// missing or null reads as absent; any other type marks the whole object failed.
class FieldReader {
 public:
  explicit FieldReader(const ArchiveValue::Object& object) : object_(object) {}

  // Once set, failed stays set, so a caller can read every field and check once at the end.
  bool failed() const { return failed_; }

  // The field when it is present and not null.
  const ArchiveValue* present(const char* key) const {
    const ArchiveValue* field = object_.field(key);
    return field != nullptr && !field->isNull() ? field : nullptr;
  }

  // A null return means the field is either absent or of the wrong type; only failed() tells the
  // two apart.
  const PropertyValue* property(const char* key) {
    const ArchiveValue* field = present(key);
    if (field == nullptr) return nullptr;
    return check(field->asProperty());
  }
  // A present field that asObject(kind) does not accept marks the reader failed.
  const ArchiveValue::Object* object(const char* key, std::string_view kind) {
    const ArchiveValue* field = present(key);
    if (field == nullptr) return nullptr;
    return check(field->asObject(kind));
  }

  // A present value that is not a string fails the reader and reads as absent.
  std::optional<std::string> text(const char* key) {
    const PropertyValue* value = property(key);
    if (value == nullptr || check(value->asString()) == nullptr) return std::nullopt;
    return *value->asString();
  }
  std::optional<std::int64_t> integer(const char* key) {
    const PropertyValue* value = property(key);
    if (value == nullptr) return std::nullopt;
    return checked(value->asInteger());
  }
  std::optional<Notification::Date> date(const char* key) {
    const PropertyValue* value = property(key);
    if (value == nullptr) return std::nullopt;
    return checked(value->asDate());
  }
  // Absent, null and wrong-typed values all read as false; only the last marks the reader failed.
  bool flag(const char* key) {
    const PropertyValue* value = property(key);
    return value != nullptr && checked(value->asBool()).value_or(false);
  }
  const PropertyValue::Dictionary* dictionary(const char* key) {
    const PropertyValue* value = property(key);
    return value != nullptr ? check(value->asDictionary()) : nullptr;
  }

 private:
  // Both helpers pass their value through and record a failure only on null or empty.
  template <typename T>
  T* check(T* value) {
    if (value == nullptr) failed_ = true;
    return value;
  }
  template <typename T>
  std::optional<T> checked(std::optional<T> value) {
    if (!value) failed_ = true;
    return value;
  }

  const ArchiveValue::Object& object_;
  bool failed_ = false;
};

// Any unit may be missing, but one unit that is not an integer fails the whole interval.
std::optional<Components> readDateComponents(const ArchiveValue::Object& object) {
  FieldReader reader(object);
  Components components;
  for (const auto& [key, unit] : kUnits) components.*unit = reader.integer(key);
  if (reader.failed()) return std::nullopt;
  return components;
}

// Missing attributes give an empty dictionary, but a missing string gives nothing even though the
// reader has not failed.
std::optional<Notification::AttributedText> readAttributedText(const ArchiveValue::Object& object) {
  FieldReader reader(object);
  auto text = reader.text(kStringKey);
  const PropertyValue::Dictionary* attributes = reader.dictionary(kAttributesKey);
  if (reader.failed() || !text) return std::nullopt;
  return Notification::AttributedText{std::move(*text),
                                      attributes ? *attributes : PropertyValue::Dictionary{}};
}

// The additional actions, or the reason they cannot be read.
std::pair<std::optional<std::vector<Notification::Action>>, std::string> readActions(
    const ArchiveValue& value) {
  // The first element that is not a dictionary rejects the whole list, and the reason is returned
  // for unarchive to log.
  const PropertyValue* property = value.asProperty();
  const PropertyValue::Array* array = property ? property->asArray() : nullptr;
  if (array == nullptr) return {std::nullopt, "the actions are not a list"};
  std::vector<Notification::Action> actions;
  actions.reserve(array->size());
  for (const PropertyValue& element : *array) {
    const PropertyValue::Dictionary* dictionary = element.asDictionary();
    if (dictionary == nullptr) return {std::nullopt, "an action is not a dictionary"};
    actions.push_back(Notification::Action::fromDictionary(*dictionary));
  }
  return {std::move(actions), {}};
}

}  // namespace

// Every key is written whether or not its value is set, with absent values as null; the result is
// whatever KeyedArchive::encode gives, nothing included.
std::optional<std::string> SecureUserNotificationArchive::archive(
    const SecureUserNotification& notification) {
  ArchiveValue::Object object{std::string(kKind)};
  for (const auto& [key, member] : kTexts) object.fields.emplace(key, orNull(notification.*member));
  for (const auto& [key, member] : kDates) object.fields.emplace(key, orNull(notification.*member));
  for (const auto& [key, member] : kFlags) {
    object.fields.emplace(key, PropertyValue(notification.*member));
  }
  object.fields.emplace(kActivationTypeKey, PropertyValue(notification.activationType));

  ArchiveValue timeZone;
  if (notification.deliveryTimeZone) {
    timeZone = ArchiveValue::Object{
        std::string(kTimeZoneKind),
        {{kTimeZoneNameKey, PropertyValue(notification.deliveryTimeZone->name)}}};
  }
  object.fields.emplace(kDeliveryTimeZoneKey, std::move(timeZone));

  ArchiveValue repeatInterval;
  if (notification.deliveryRepeatInterval) {
    repeatInterval = dateComponents(*notification.deliveryRepeatInterval);
  }
  object.fields.emplace(kDeliveryRepeatIntervalKey, std::move(repeatInterval));

  ArchiveValue response;
  if (notification.response) {
    response =
        ArchiveValue::Object{std::string(kAttributedStringKind),
                             {{kStringKey, PropertyValue(notification.response->text)},
                              {kAttributesKey, PropertyValue(notification.response->attributes)}}};
  }
  object.fields.emplace(kResponseKey, std::move(response));

  // Actions are always written as a list, so a record with no actions archives an empty list and
  // unarchives with an empty vector rather than none.
  PropertyValue::Array actions;
  for (const auto& action :
       notification.additionalActions.value_or(std::vector<Notification::Action>{})) {
    actions.emplace_back(action.dictionary());
  }
  object.fields.emplace(kAdditionalActionsKey, PropertyValue(std::move(actions)));

  // The activation action is written as a property dictionary, not an archive object, and is read
  // back with dictionary().
  ArchiveValue activationAction;
  if (notification.additionalActivationAction) {
    activationAction = PropertyValue(notification.additionalActivationAction->dictionary());
  }
  object.fields.emplace(kAdditionalActivationActionKey, std::move(activationAction));

  return platform::KeyedArchive::encode(object);
}

std::optional<SecureUserNotification> SecureUserNotificationArchive::unarchive(
    std::string_view bytes) {
  // decode is given the four kinds this file writes: the record, the time zone, the date
  // components and the attributed string.
  const auto value = platform::KeyedArchive::decode(
      bytes, {kKind, kTimeZoneKind, kDateComponentsKind, kAttributedStringKind});
  const ArchiveValue::Object* object = value ? value->asObject(kKind) : nullptr;
  if (object == nullptr) return std::nullopt;

  FieldReader reader(*object);
  SecureUserNotification notification;
  for (const auto& [key, member] : kTexts) notification.*member = reader.text(key);
  for (const auto& [key, member] : kDates) notification.*member = reader.date(key);
  for (const auto& [key, member] : kFlags) notification.*member = reader.flag(key);
  // An absent activation type reads as 0. A wrong-typed one also reads as 0, but it sets failed,
  // and the check below then fails the record.
  notification.activationType = reader.integer(kActivationTypeKey).value_or(0);

  // Unlike the plain fields, a nested object that fails ends the read at once; a time zone needs a
  // string name.
  if (const auto* timeZone = reader.object(kDeliveryTimeZoneKey, kTimeZoneKind)) {
    FieldReader zone(*timeZone);
    auto name = zone.text(kTimeZoneNameKey);
    if (zone.failed() || !name) return std::nullopt;
    notification.deliveryTimeZone = SecureUserNotification::TimeZone{std::move(*name)};
  }
  if (const auto* components = reader.object(kDeliveryRepeatIntervalKey, kDateComponentsKind)) {
    notification.deliveryRepeatInterval = readDateComponents(*components);
    if (!notification.deliveryRepeatInterval) return std::nullopt;
  }
  if (const auto* response = reader.object(kResponseKey, kAttributedStringKind)) {
    notification.response = readAttributedText(*response);
    if (!notification.response) return std::nullopt;
  }
  // A wrong-typed activation action sets failed and is caught by the check below.
  if (const auto* action = reader.dictionary(kAdditionalActivationActionKey)) {
    notification.additionalActivationAction = Notification::Action::fromDictionary(*action);
  }
  // One check covers the texts, dates, flags, activation type, nested-object kinds and activation
  // action read so far.
  if (reader.failed()) return std::nullopt;

  // Actions that cannot be read cost the record only its actions.
  if (const ArchiveValue* actions = reader.present(kAdditionalActionsKey)) {
    auto [read, failure] = readActions(*actions);
    if (!read) {
      platform::syslogLine(LOG_NOTICE, "Failed to deserialize secure notification: " + failure);
    }
    notification.additionalActions = std::move(read);
  }
  return notification;
}

}  // namespace common
