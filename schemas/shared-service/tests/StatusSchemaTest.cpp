/*
 * Fixes the wire form of the status report: component and antivirus states at fields 21 to 30, and
 * a repeated localized reason at 31. A response and a notification each nest one report at field
 * 1. The tests show that a state set to its default is still written because presence is tracked,
 * and that an absent nested report reads as an empty one. They also show that component states
 * admit 3 while the antivirus state does not. Reasons keep their input order but are written after
 * the scalar fields.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "status.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(StatusSchemaTest, ReportWritesTwoByteTagsAndPresentDefaults) {
  KvStatusInfo daemonUp;
  daemonUp.set_daemon_status(KV_COMPONENT_STATUS_1);
  KvStatusInfo daemonAtDefault;
  // Setting the default still marks the field present, so it is written with value zero rather
  // than omitted.
  daemonAtDefault.set_daemon_status(KV_COMPONENT_STATUS_0);
  KvStatusInfo emptyReason;
  // An added reason with nothing set is still written, as a nested message of length zero.
  emptyReason.add_antivirus_unsecured_reason();

  KvStatusInfo full;
  full.set_daemon_status(KV_COMPONENT_STATUS_3);
  full.set_fileshield_status(KV_COMPONENT_STATUS_2);
  full.set_mailshield_status(KV_COMPONENT_STATUS_1);
  full.set_webshield_status(KV_COMPONENT_STATUS_0);
  full.set_antivirus_status(KV_ANTIVIRUS_STATUS_2);
  KvLocString* first = full.add_antivirus_unsecured_reason();
  first->set_id("a");
  first->set_str("A");
  // The second reason sets only its string, so its nested bytes hold just field 2.
  full.add_antivirus_unsecured_reason()->set_str("B");

  KvStatusResponse response;
  *response.mutable_info() = daemonUp;
  KvStatusNotification notification;
  *notification.mutable_info() = full;
  const WireBuilder fullWire = WireBuilder()
                                   .varint(21, 3)
                                   .varint(22, 2)
                                   .varint(23, 1)
                                   .varint(24, 0)
                                   .varint(30, 2)
                                   .message(31, WireBuilder().bytes(1, "a").bytes(2, "A"))
                                   .message(31, WireBuilder().bytes(2, "B"));

  // Field 21 with the varint wire type gives tag 21<<3 = 168. That is over 127, so the tag takes
  // two varint bytes before the value; field 31 likewise needs a two-byte tag.
  runAll({
      writes("daemon state 1", daemonUp, bytes({0xA8, 0x01, 0x01})),
      writes("daemon state at its default", daemonAtDefault, bytes({0xA8, 0x01, 0x00})),
      writes("reason with neither field", emptyReason, bytes({0xFA, 0x01, 0x00})),
      writes("every field, reasons in order", full, fullWire.str()),
      writes("response", response, WireBuilder().message(1, WireBuilder().varint(21, 1)).str()),
      writes("notification", notification, WireBuilder().message(1, fullWire).str()),
      writes("response without a report", KvStatusResponse(), ""),
      writes("notification without a report", KvStatusNotification(), ""),
  });
}

TEST(StatusSchemaTest, AbsentReportReadsEmpty) {
  const KvStatusResponse response;
  EXPECT_FALSE(response.has_info());
  // With no report present, info() returns an empty report, so each state reads its zero value and
  // the reason list is empty.
  EXPECT_EQ(response.info().daemon_status(), KV_COMPONENT_STATUS_0);
  EXPECT_EQ(response.info().antivirus_status(), KV_ANTIVIRUS_STATUS_0);
  EXPECT_EQ(response.info().antivirus_unsecured_reason_size(), 0);
  EXPECT_FALSE(KvStatusNotification().info().has_webshield_status());
}

TEST(StatusSchemaTest, ComponentStateAdmitsThreeWhereAntivirusStateDoesNot) {
  runAll({
      admitsExactly("KvComponentStatus", KvComponentStatus_IsValid, {0, 1, 2, 3}),
      admitsExactly("KvAntivirusStatus", KvAntivirusStatus_IsValid, {0, 1, 2}),
  });

  KvStatusInfo accepted;
  // The web shield state accepts 3, a value the antivirus state rejects below.
  ASSERT_TRUE(accepted.ParseFromString(WireBuilder().varint(24, 3).str()));
  EXPECT_EQ(accepted.webshield_status(), KV_COMPONENT_STATUS_3);

  runAll({
      keepsRejected("antivirus state", &KvStatusInfo::has_antivirus_status,
                    &KvStatusInfo::antivirus_status, KV_ANTIVIRUS_STATUS_0, 30, {3, 4, -1},
                    WireBuilder().varint(21, 1)),
      keepsRejected("file shield state", &KvStatusInfo::has_fileshield_status,
                    &KvStatusInfo::fileshield_status, KV_COMPONENT_STATUS_0, 22, {4, -1},
                    WireBuilder().message(31, WireBuilder())),
  });
}

TEST(StatusSchemaTest, ReasonsKeepTheirInputOrderAcrossInterleavedFields) {
  KvStatusInfo info;
  // Reasons are interleaved with scalar fields on input, so their order must survive across those
  // fields.
  ASSERT_TRUE(info.ParseFromString(WireBuilder()
                                       .message(31, WireBuilder().bytes(2, "first"))
                                       .varint(21, 1)
                                       .message(31, WireBuilder().bytes(2, "second"))
                                       .varint(30, 2)
                                       .message(31, WireBuilder().bytes(2, "third"))
                                       .str()));
  ASSERT_EQ(info.antivirus_unsecured_reason_size(), 3);
  EXPECT_EQ(info.antivirus_unsecured_reason(0).str(), "first");
  EXPECT_EQ(info.antivirus_unsecured_reason(1).str(), "second");
  EXPECT_EQ(info.antivirus_unsecured_reason(2).str(), "third");
  // Writing regroups the fields by number: the scalars come first, then the three reasons in the
  // order they were read.
  EXPECT_EQ(toHex(info.SerializeAsString()),
            toHex(WireBuilder()
                      .varint(21, 1)
                      .varint(30, 2)
                      .message(31, WireBuilder().bytes(2, "first"))
                      .message(31, WireBuilder().bytes(2, "second"))
                      .message(31, WireBuilder().bytes(2, "third"))
                      .str()));
}

}  // namespace
}  // namespace shared_service_test
