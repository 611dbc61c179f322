/*
 * Checks the popup schema byte by byte. A popup built with a level, title, body and three
 * key/value pairs is compared against a hand-built encoding, and the request and notification
 * wrappers must nest that same encoding under field 1. The level field is also checked for its
 * default when absent and for which enum numbers it admits. Rejected level numbers must be kept
 * rather than dropped.
 */
#include <gtest/gtest.h>

#include <utility>

#include "popup.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::absentReads;
using schemas::testing::admitsExactly;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using P = KvPopupInfo;

TEST(PopupSchemaTest, EveryMessageWritesEveryFieldWithPairsInOrder) {
  P info;
  info.set_level(KV_POPUP_LEVEL_4);
  info.set_title("Title");
  info.set_message("Body");
  // The key "k" appears twice on purpose: the values field is repeated, so both entries survive
  // and are written as separate field-4 messages in the order they were added.
  const std::pair<const char*, const char*> pairs[] = {{"k", "1"}, {"other", "2"}, {"k", "3"}};
  for (const auto& [key, value] : pairs) {
    KvPopupValue* pair = info.add_values();
    pair->set_key(key);
    pair->set_value(value);
  }
  const WireBuilder infoWire = WireBuilder()
                                   .varint(1, 4)
                                   .bytes(2, "Title")
                                   .bytes(3, "Body")
                                   .message(4, WireBuilder().bytes(1, "k").bytes(2, "1"))
                                   .message(4, WireBuilder().bytes(1, "other").bytes(2, "2"))
                                   .message(4, WireBuilder().bytes(1, "k").bytes(2, "3"));
  KvPopupRequest request;
  *request.mutable_popup_info() = info;
  KvPopupNotification notification;
  *notification.mutable_popup_info() = info;

  runAll({
      writes("popup", info, infoWire.str()),
      writes("request", request, WireBuilder().message(1, infoWire).str()),
      writes("notification", notification, WireBuilder().message(1, infoWire).str()),
      writes("popup without a level", P(), ""),
      absentReads<P, KvPopupLevel>("level", &P::has_level, &P::level, KV_POPUP_LEVEL_1,
                                   [](P& p) { p.set_level(KV_POPUP_LEVEL_2); }),
  });
  // A request whose popup_info was never set still reads level 1 through the default instance.
  EXPECT_EQ(KvPopupRequest().popup_info().level(), KV_POPUP_LEVEL_1);
}

TEST(PopupSchemaTest, LevelAdmitsOneToFourOnly) {
  runAll({
      admitsExactly("KvPopupLevel", KvPopupLevel_IsValid, {1, 2, 3, 4}),
      keepsRejected("level", &P::has_level, &P::level, KV_POPUP_LEVEL_1, 1, {0, 5, -1},
                    WireBuilder().bytes(2, "t")),
  });
}

}  // namespace
}  // namespace shared_service_test
