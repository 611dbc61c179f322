/*
 * Tests the conversion between SecureUserNotification and the platform's system notification, and
 * the one-line text description() gives. answered() fills every system field, including those the
 * centre sets on a delivered and answered notification; fromNotification() is expected to keep
 * them all, while userNotification() gives back only the fields a caller may set. The description
 * tests pin the field order, how unset values and flags print, and that the text stays on one line
 * with a single pair of braces.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/notification/SecureUserNotification.h"

namespace common {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using SystemNotification = platform::usernotifications::UserNotification;

// A system notification with every field set, as the centre reports an answered one.
SystemNotification answered() {
  // Every field set away from its default, so a field that is dropped or not copied shows up in
  // the comparisons below.
  SystemNotification n;
  n.title = "Connected";
  n.subtitle = "Madrid";
  n.informativeText = "Your traffic is protected";
  n.actionButtonTitle = "Open";
  n.deliveryDate = SystemNotification::Date(std::chrono::seconds(1'700'000'000));
  n.deliveryTimeZone = SystemNotification::TimeZone{"Europe/Madrid"};
  n.deliveryRepeatInterval = SystemNotification::DateComponents{.hour = 9, .minute = 30};
  n.actualDeliveryDate = SystemNotification::Date(std::chrono::seconds(1'700'000'060));
  n.presented = true;
  n.remote = true;
  n.soundName = "Glass";
  n.hasActionButton = true;
  n.activationType = SystemNotification::kActivationReplied;
  n.otherButtonTitle = "Later";
  n.identifier = "vpnconnection.connected";
  n.hasReplyButton = true;
  n.responsePlaceholder = "Tell us";
  n.response = SystemNotification::AttributedText{"Thanks", {}};
  n.additionalActions = std::vector<SystemNotification::Action>{{"more", "More"}};
  n.additionalActivationAction = SystemNotification::Action{"more", "More"};
  return n;
}

TEST(SecureUserNotificationTest, TakesEveryFieldButGivesBackOnlyWhatACallerMaySet) {
  const SystemNotification system = answered();
  const auto record = SecureUserNotification::fromNotification(system);
  EXPECT_EQ(record.actualDeliveryDate, system.actualDeliveryDate);
  EXPECT_TRUE(record.presented);
  EXPECT_TRUE(record.remote);
  EXPECT_EQ(record.activationType, SystemNotification::kActivationReplied);
  EXPECT_EQ(record.response, system.response);
  EXPECT_EQ(record.additionalActivationAction, system.additionalActivationAction);

  // Back into a system notification: the same, less the centre's own fields.
  SystemNotification expected = system;
  // These six are the fields the notification centre fills in; userNotification() resets them to
  // their defaults.
  expected.actualDeliveryDate.reset();
  expected.presented = false;
  expected.remote = false;
  expected.activationType = SystemNotification::kActivationNone;
  expected.response.reset();
  expected.additionalActivationAction.reset();
  EXPECT_EQ(record.userNotification(), expected);
  // A record made from an identifier alone keeps that identifier through the conversion.
  EXPECT_EQ(SecureUserNotification::withIdentifier("x").userNotification().identifier, "x");
}

TEST(SecureUserNotificationTest, DescriptionIsOneLineWithTheSystemFieldsAndTheAnswer) {
  const auto record = SecureUserNotification::fromNotification(answered());
  const std::string text = record.description();
  // The address is hex after 0x and differs per object, hence the pattern.
  EXPECT_THAT(text, MatchesRegex("<SecureUserNotification: 0x[0-9a-f]+> \\{title: Connected, .*"));
  EXPECT_THAT(text, HasSubstr("identifier: vpnconnection.connected, hasReplyButton: 1"));
  // Set units of the repeat interval are joined by "; ", each written as "unit: value".
  EXPECT_THAT(text, HasSubstr("deliveryRepeatInterval: hour: 9; minute: 30"));
  // The centre's fields close the text, after the system fields; activationType prints as its
  // number, 3 for kActivationReplied.
  EXPECT_THAT(text, HasSubstr("additionalActions: (<Action: identifier: more, title: More>), "
                              "actualDeliveryDate: 2023-11-14 22:14:20 +0000, presented: 1, "
                              "remote: 1, activationType: 3, response: Thanks, "
                              "additionalActivationAction: <Action: identifier: more, title: "
                              "More> }"));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // A default record: absent values print as (null), flags as 0.
  const std::string bare = SecureUserNotification{}.description();
  EXPECT_THAT(bare, HasSubstr("{title: (null), subtitle: (null)"));
  EXPECT_THAT(bare, HasSubstr("actualDeliveryDate: (null), presented: 0, remote: 0, "
                              "activationType: 0, response: (null), "
                              "additionalActivationAction: (null) }"));
  // Braces of the system notification's own description do not show up inside.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '{'), 1);
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '}'), 1);
}

}  // namespace
}  // namespace common
