/*
 * Tests that a SecureUserNotification survives archive() and unarchive() whole, and how
 * unarchive() treats archives changed after the fact. A changed archive is made by archiving a
 * full record, decoding it with platform::KeyedArchive into an Object, replacing one field and
 * encoding it again; the unarchive() helper here does the re-encoding. Unreadable additional
 * actions are expected to be logged and dropped alone, while a wrong type in any other member
 * refuses the whole record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/notification/SecureUserNotificationArchive.h"
#include "platform/archive/ErrorArchive.h"
#include "platform/archive/KeyedArchive.h"
#include "platform/runtime/SysLog.h"

namespace common {
namespace {

using platform::ArchiveValue;
using platform::PropertyValue;
using Object = ArchiveValue::Object;
using Notification = SecureUserNotification;

// Every kind the record's archive uses, plus Error; objectOf() hands this list to
// KeyedArchive::decode when reading an archive back.
const std::vector<std::string_view> kEveryKind = {"SecureUserNotification", "TimeZone",
                                                  "DateComponents", "AttributedString", "Error"};

// A record with every member set away from its default, so a member lost on the way shows up as an
// inequality; the second action has no title, which the action test below relies on.
Notification full() {
  Notification notification;
  notification.title = "Connected";
  notification.subtitle = "Berlin";
  notification.informativeText = "Your connection is secure.";
  notification.actionButtonTitle = "Open";
  notification.deliveryDate = Notification::Date(std::chrono::seconds(1'700'000'000));
  notification.deliveryTimeZone = Notification::TimeZone{"Europe/Berlin"};
  notification.deliveryRepeatInterval = Notification::DateComponents{.day = 1, .hour = 9};
  notification.actualDeliveryDate = Notification::Date(std::chrono::seconds(1'700'000'005));
  notification.presented = true;
  notification.remote = true;
  notification.soundName = "Ping";
  notification.hasActionButton = true;
  notification.activationType = Notification::kActivationReplied;
  notification.otherButtonTitle = "Later";
  notification.identifier = "connected-1";
  notification.hasReplyButton = true;
  notification.responsePlaceholder = "Tell us more";
  notification.response =
      Notification::AttributedText{"Thanks", {{"NSFont", PropertyValue("Helvetica")}}};
  notification.additionalActions =
      std::vector<Notification::Action>{{"retry", "Retry"}, {"dismiss", std::nullopt}};
  notification.additionalActivationAction = Notification::Action{"retry", "Retry"};
  return notification;
}

// The archived form of `notification`, to be changed by a test.
Object objectOf(const Notification& notification) {
  const auto bytes = SecureUserNotificationArchive::archive(notification);
  const auto value = bytes ? platform::KeyedArchive::decode(*bytes, kEveryKind) : std::nullopt;
  // An empty Object stands for any failure: archive() refusing, decode() failing, or the decoded
  // value not being an object.
  return value && value->asObject() ? *value->asObject() : Object{};
}

std::optional<Notification> unarchive(const ArchiveValue& value) {
  const auto bytes = platform::KeyedArchive::encode(value);
  // A failed encoding is recorded as a test failure, and unarchive() still runs on empty bytes so
  // the caller's own expectation is checked too.
  if (!bytes) ADD_FAILURE() << "not encodable";
  return SecureUserNotificationArchive::unarchive(bytes.value_or(""));
}

TEST(SecureUserNotificationArchiveTest, EveryMemberSurvives) {
  const auto bytes = SecureUserNotificationArchive::archive(full());
  ASSERT_TRUE(bytes);
  // The whole record comes back equal, including the members only the notification centre sets.
  EXPECT_EQ(SecureUserNotificationArchive::unarchive(*bytes), full());
}

TEST(SecureUserNotificationArchiveTest, ARecordNamingANotificationComesBackWithAnEmptyActionList) {
  const auto bytes = SecureUserNotificationArchive::archive(Notification::withIdentifier("id-1"));
  ASSERT_TRUE(bytes);
  Notification expected = Notification::withIdentifier("id-1");
  // Absent additional actions are written as an empty list, so they come back as an empty list
  // rather than absent; every other member comes back as it was.
  expected.additionalActions = std::vector<Notification::Action>{};
  EXPECT_EQ(SecureUserNotificationArchive::unarchive(*bytes), expected);
}

TEST(SecureUserNotificationArchiveTest, AnActionWithoutATitleTravelsWithItsIdentifierOnly) {
  const Object object = objectOf(full());
  // The actions are a property-list array in the archive, not an object of a kind of their own.
  const PropertyValue* actions = object.field("additionalActions")->asProperty();
  ASSERT_TRUE(actions && actions->asArray());
  // Index 1 is the dismiss action of full(): its absent title leaves no title key at all rather
  // than a null one.
  EXPECT_EQ(actions->asArray()->at(1),
            PropertyValue(PropertyValue::Dictionary{{"identifier", PropertyValue("dismiss")}}));
}

TEST(SecureUserNotificationArchiveTest, UnreadableActionsAreLoggedAndDroppedAlone) {
  const struct {
    const char* what;
    ArchiveValue actions;
    const char* line;
  } cases[] = {
      {"an element that is text", PropertyValue(PropertyValue::Array{PropertyValue("retry")}),
       "Failed to deserialize secure notification: an action is not a dictionary"},
      {"text", PropertyValue("retry"),
       "Failed to deserialize secure notification: the actions are not a list"},
      {"one dictionary", PropertyValue(PropertyValue::Dictionary{{"identifier", "retry"}}),
       "Failed to deserialize secure notification: the actions are not a list"},
      {"an object", Object{"TimeZone", {{"name", PropertyValue("UTC")}}},
       "Failed to deserialize secure notification: the actions are not a list"},
  };
  Notification expected = full();
  // Unreadable actions end up absent, not an empty list.
  expected.additionalActions.reset();
  for (const auto& [what, actions, line] : cases) {
    // A fresh archive per case, with only the actions replaced.
    Object object = objectOf(full());
    object.fields["additionalActions"] = actions;
    // Captures from here on, so each case sees only its own log lines.
    const platform::LogCapture log;
    EXPECT_EQ(unarchive(object), expected) << what;
    EXPECT_EQ(log.lines(), std::vector<std::string>{line}) << what;
  }
}

TEST(SecureUserNotificationArchiveTest, AMemberOfAnotherTypeRefusesTheRecord) {
  const Object valid = objectOf(full());
  // Copies the valid archive and replaces one field, so each case differs from a record that
  // unarchives in exactly one member.
  const auto with = [&](const char* key, ArchiveValue value) {
    Object changed = valid;
    changed.fields[key] = std::move(value);
    return changed;
  };
  const struct {
    const char* what;
    ArchiveValue value;
  } cases[] = {
      {"a title that is a number", with("title", PropertyValue(1))},
      {"a delivery date that is text", with("deliveryDate", PropertyValue("2024-01-01"))},
      {"a time zone that is text", with("deliveryTimeZone", PropertyValue("Europe/Berlin"))},
      {"a time zone of another kind",
       with("deliveryTimeZone", *valid.field("deliveryRepeatInterval"))},
      {"a time zone without a name", with("deliveryTimeZone", Object{"TimeZone"})},
      {"a repeat unit that is text",
       with("deliveryRepeatInterval", Object{"DateComponents", {{"day", PropertyValue("1")}}})},
      {"a reply that is text", with("response", PropertyValue("Thanks"))},
      {"a reply without its text", with("response", Object{"AttributedString"})},
      {"a flag that is a number", with("hasActionButton", PropertyValue(1))},
      {"an activation type that is a flag", with("activationType", PropertyValue(true))},
      {"an activating action that is a list",
       with("additionalActivationAction", PropertyValue(PropertyValue::Array{}))},
      {"a member holding an error", with("title", platform::ErrorArchive::object({"D", 1}))},
      {"a record of another kind", Object{"TimeZone", valid.fields}},
      {"a plain dictionary", PropertyValue(PropertyValue::Dictionary{{"title", "Connected"}})},
  };
  // Unlike the actions above, each of these refuses the whole record.
  for (const auto& [what, value] : cases) EXPECT_FALSE(unarchive(value)) << what;
}

}  // namespace
}  // namespace common
