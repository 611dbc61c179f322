/*
 * Checks the event notification's five fields and the ranges of its two enums: event ids 0 to 4
 * and objects 0 to 3 are admitted, and values outside them go to keepsRejected along with the
 * field's number and a companion field.
 */
#include <gtest/gtest.h>

#include "event.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::admitsExactly;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using N = KvEventNotification;

// Enum values go on the wire as their numbers, here 4 and 3 under fields 1 and 2; the three text
// fields follow in number order.
TEST(EventSchemaTest, NotificationWritesEveryField) {
  N notification;
  notification.set_event_id(KV_EVENT_ID_4);
  notification.set_event_object(KV_EVENT_OBJECT_3);
  notification.set_url("https://example.com/");
  notification.set_message("hello");
  notification.set_url_params("a=1&b=2");

  runAll({writes("every field", notification,
                 WireBuilder()
                     .varint(1, 4)
                     .varint(2, 3)
                     .bytes(3, "https://example.com/")
                     .bytes(4, "hello")
                     .bytes(5, "a=1&b=2")
                     .str())});
}

// Each keepsRejected row's number argument matches the field's wire number, 1 for the event and 2
// for the object, and its default is the zero constant of that enum.
TEST(EventSchemaTest, EventAndObjectAdmitOnlyTheirRanges) {
  runAll({
      admitsExactly("KvEventId", KvEventId_IsValid, {0, 1, 2, 3, 4}),
      admitsExactly("KvEventObject", KvEventObject_IsValid, {0, 1, 2, 3}),
      keepsRejected("event", &N::has_event_id, &N::event_id, KV_EVENT_ID_0, 1, {5, -1},
                    WireBuilder().bytes(3, "u")),
      keepsRejected("object", &N::has_event_object, &N::event_object, KV_EVENT_OBJECT_0, 2, {4, -1},
                    WireBuilder().bytes(5, "p")),
  });
}

}  // namespace
}  // namespace shared_service_test
