#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/notification/SecureUserNotification.h"

namespace common {

// A SecureUserNotification in the keyed secure archive: an object of kind
// "SecureUserNotification" whose fields are named after the record's members. Texts,
// dates and the action lists are property-list values; the time zone, the repeat
// interval and the reply are objects of kinds "TimeZone" (field "name"),
// "DateComponents" (one integer field per unit that is set) and "AttributedString"
// (fields "string" and "attributes"). Every member is written, an absent one as null;
// absent additional actions as an empty list.
class SecureUserNotificationArchive {
 public:
  static constexpr std::string_view kKind = "SecureUserNotification";
  static constexpr std::string_view kTimeZoneKind = "TimeZone";
  static constexpr std::string_view kDateComponentsKind = "DateComponents";
  static constexpr std::string_view kAttributedStringKind = "AttributedString";

  // Nothing when the record cannot be archived (text that is not UTF-8, beyond the
  // archive's limits).
  static std::optional<std::string> archive(const SecureUserNotification& notification);

  // Nothing unless `bytes` are an archived record of these kinds only, each member of
  // its own type (null or missing: absent, false or 0). The one exception: additional
  // actions that are not a list of dictionaries are logged to the system log and left
  // absent, and the rest of the record is kept.
  static std::optional<SecureUserNotification> unarchive(std::string_view bytes);
};

}  // namespace common
