/*
 * Checks the two shield history record versions and the messages that carry them. Each version has
 * a builder and a matching hand-built encoding, and the request, progress and notification are
 * compared against encodings built from those. Further tests check that every message with a
 * shield id keeps an id outside the enum with its unknown fields. The last test checks that
 * second-version bytes read by the first-version type keep only the id as a known field.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "shieldhistory.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

// Times are written with fixed64, so this value always takes eight bytes after its tag, unlike the
// varint ids beside it.
constexpr uint64_t kTime = 0x0000018F00000001;

KvShieldHistoryRecord firstVersion() {
  KvShieldHistoryRecord record;
  record.set_id(300);
  record.set_time(kTime);
  record.set_virus_name("EICAR");
  record.set_shield_id(KV_SHIELD_ID_3);
  record.set_fs_path("/f");
  record.set_fs_app("Finder");
  record.set_mail_url("imap://m");
  record.set_mail_app("Mail");
  record.set_web_url("https://w");
  record.set_web_app("Browser");
  return record;
}

WireBuilder firstVersionWire() {
  return WireBuilder()
      .varint(1, 300)
      .fixed64(2, kTime)
      .bytes(3, "EICAR")
      .varint(4, 3)
      .bytes(10, "/f")
      .bytes(11, "Finder")
      .bytes(20, "imap://m")
      .bytes(21, "Mail")
      .bytes(30, "https://w")
      .bytes(31, "Browser");
}

KvShieldHistoryRecordV2 secondVersion() {
  KvShieldHistoryRecordV2 record;
  record.set_id(301);
  record.set_shield_id(KV_SHIELD_ID_2);
  record.set_time(kTime);
  record.set_object_name("https://w");
  record.set_virus_name("EICAR");
  record.set_app_name("Browser");
  return record;
}

// The numbering differs from the first version's: shield id is 2 rather than 4, time is 3 rather
// than 2, and field 3 holds the time rather than the virus name.
WireBuilder secondVersionWire() {
  return WireBuilder()
      .varint(1, 301)
      .varint(2, 2)
      .fixed64(3, kTime)
      .bytes(4, "https://w")
      .bytes(5, "EICAR")
      .bytes(6, "Browser");
}

TEST(ShieldHistorySchemaTest, EveryMessageWritesEveryField) {
  KvShieldHistoryRequest request;
  request.set_shield_id(KV_SHIELD_ID_99);
  request.set_max_count(1000);
  request.set_min_id(1);
  request.set_max_id(2);
  // min_time 3 still takes eight bytes because the time bounds are fixed64, while the count and id
  // bounds are varints.
  request.set_min_time(3);
  request.set_max_time(kTime);
  KvShieldHistoryProgress progress;
  *progress.add_records() = firstVersion();
  *progress.add_records_v2() = secondVersion();
  // This record is added after the second-version record, but records are field 1 and records_v2
  // field 2, so this id-7 record is written before it. Entries are grouped by field number, in
  // insertion order within each list.
  progress.add_records()->set_id(7);
  KvShieldHistoryResponse response;
  response.set_n_total_records(10);
  response.set_n_matching_records(4);
  KvShieldHistoryNotification notification;
  notification.set_shield_id(KV_SHIELD_ID_3);
  *notification.mutable_record() = firstVersion();

  runAll({
      writes("first record version", firstVersion(), firstVersionWire().str()),
      writes("second record version", secondVersion(), secondVersionWire().str()),
      writes("request, times fixed and bounds varint", request,
             WireBuilder()
                 .varint(1, 99)
                 .varint(2, 1000)
                 .varint(3, 1)
                 .varint(4, 2)
                 .fixed64(5, 3)
                 .fixed64(6, kTime)
                 .str()),
      writes("progress keeps each version in its own list", progress,
             WireBuilder()
                 .message(1, firstVersionWire())
                 .message(1, WireBuilder().varint(1, 7))
                 .message(2, secondVersionWire())
                 .str()),
      writes("response", response, WireBuilder().varint(1, 10).varint(2, 4).str()),
      writes("notification", notification,
             WireBuilder().varint(1, 3).message(2, firstVersionWire()).str()),
  });
}

TEST(ShieldHistorySchemaTest, ShieldOutsideTheIdentifiersIsKept) {
  runAll({
      keepsRejected("first record version", &KvShieldHistoryRecord::has_shield_id,
                    &KvShieldHistoryRecord::shield_id, KV_SHIELD_ID_0, 4, {4},
                    WireBuilder().varint(1, 1)),
      keepsRejected("second record version", &KvShieldHistoryRecordV2::has_shield_id,
                    &KvShieldHistoryRecordV2::shield_id, KV_SHIELD_ID_0, 2, {98},
                    WireBuilder().bytes(6, "a")),
      keepsRejected("request", &KvShieldHistoryRequest::has_shield_id,
                    &KvShieldHistoryRequest::shield_id, KV_SHIELD_ID_0, 1, {100},
                    WireBuilder().varint(2, 5)),
      keepsRejected("notification", &KvShieldHistoryNotification::has_shield_id,
                    &KvShieldHistoryNotification::shield_id, KV_SHIELD_ID_0, 1, {-1},
                    WireBuilder().message(2, WireBuilder())),
  });
}

TEST(ShieldHistorySchemaTest, SecondVersionReadAsTheFirstYieldsOnlyTheId) {
  KvShieldHistoryRecord record;
  // Only field 1 agrees in number and wire type. Field 2 is a varint here but the fixed64 time in
  // the first version. Field 3 is fixed64 where the first version has the name as bytes, and field
  // 4 is bytes where it has the varint shield id. Fields 5 and 6 are undefined there.
  ASSERT_TRUE(record.ParseFromString(secondVersionWire().str()));
  EXPECT_EQ(record.id(), 301u);
  EXPECT_FALSE(record.has_time());
  EXPECT_FALSE(record.has_virus_name());
  EXPECT_FALSE(record.has_shield_id());
  // The id comes first and the rest is kept in arrival order, so writing back reproduces the input
  // exactly.
  EXPECT_EQ(toHex(record.SerializeAsString()), toHex(secondVersionWire().str()));
  EXPECT_EQ(toHex(record.unknown_fields()), toHex(WireBuilder()
                                                      .varint(2, 2)
                                                      .fixed64(3, kTime)
                                                      .bytes(4, "https://w")
                                                      .bytes(5, "EICAR")
                                                      .bytes(6, "Browser")
                                                      .str()));
}

}  // namespace
}  // namespace shared_service_test
