/*
 * Checks the wire form of the shield statistics messages against bytes built by hand with
 * WireBuilder. Each writes row compares a built message with its expected bytes and then rereads
 * them, and runAll labels every row. statData and statDataWire build the same record twice, once
 * as a message and once as raw fields, so the rows that nest a record stay in step. Further tests
 * fix which period and shield numbers the enums admit, and show that the shield list is read
 * packed or unpacked but always written unpacked.
 */
#include <gtest/gtest.h>

#include <string>

#include "schemas/testing/LiteMessages.h"
#include "shieldstat.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::absentReads;
using schemas::testing::admitsExactly;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using H = KvShieldStatHistoryRequest;

// Object count 1<<33 needs a five-byte varint and UINT64_MAX needs the full ten bytes, so the
// record covers varints beyond 32 bits. statDataWire must use the same two constants.
KvShieldStatData statData(KvShieldId shield, uint64_t infections) {
  KvShieldStatData data;
  data.set_shield_id(shield);
  data.set_infection_count(infections);
  data.set_object_count(1ull << 33);
  data.set_byte_count(UINT64_MAX);
  return data;
}

// The shield is a plain int here because the raw field holds only its number. Fields 3 and 4
// repeat the fixed values from statData.
WireBuilder statDataWire(int shield, uint64_t infections) {
  return WireBuilder()
      .varint(1, shield)
      .varint(2, infections)
      .varint(3, 1ull << 33)
      .varint(4, UINT64_MAX);
}

TEST(ShieldStatSchemaTest, EveryMessageWritesEveryField) {
  KvShieldStatRequest request;
  request.add_shield_id(KV_SHIELD_ID_1);
  request.add_shield_id(KV_SHIELD_ID_99);
  // The duplicate shield is kept: the repeated field writes every element in insertion order, as
  // the expected wire shows.
  request.add_shield_id(KV_SHIELD_ID_1);
  KvShieldStatResponse response;
  *response.add_stat_data() = statData(KV_SHIELD_ID_1, 5);
  *response.add_stat_data() = statData(KV_SHIELD_ID_2, 0);
  KvShieldStatNotification notification;
  *notification.mutable_stat_data() = statData(KV_SHIELD_ID_3, 1);
  H historyRequest;
  historyRequest.set_shield_id(KV_SHIELD_ID_2);
  historyRequest.set_period(KV_SHIELD_STAT_HISTORY_PERIOD_4);
  historyRequest.set_max_records(30);
  KvShieldStatHistoryResponse historyResponse;
  *historyResponse.add_stat_data() = statData(KV_SHIELD_ID_0, 2);

  runAll({
      writes("statistics", statData(KV_SHIELD_ID_1, 5), statDataWire(1, 5).str()),
      writes("request list unpacked, in order", request,
             WireBuilder().varint(1, 1).varint(1, 99).varint(1, 1).str()),
      writes("request for no shields", KvShieldStatRequest(), ""),
      writes("response", response,
             WireBuilder().message(1, statDataWire(1, 5)).message(1, statDataWire(2, 0)).str()),
      writes("notification", notification, WireBuilder().message(1, statDataWire(3, 1)).str()),
      writes("history request", historyRequest,
             WireBuilder().varint(1, 2).varint(2, 4).varint(3, 30).str()),
      writes("history response", historyResponse,
             WireBuilder().message(1, statDataWire(0, 2)).str()),
  });
}

TEST(ShieldStatSchemaTest, PeriodDefaultsToTwoAndAdmitsTwoToFour) {
  runAll({
      admitsExactly("KvShieldStatHistoryPeriod", KvShieldStatHistoryPeriod_IsValid, {2, 3, 4}),
      absentReads<H, KvShieldStatHistoryPeriod>(
          "period", &H::has_period, &H::period, KV_SHIELD_STAT_HISTORY_PERIOD_2,
          [](H& h) { h.set_period(KV_SHIELD_STAT_HISTORY_PERIOD_3); }),
      keepsRejected("history request shield 5", &H::has_shield_id, &H::shield_id, KV_SHIELD_ID_0, 1,
                    {5}, WireBuilder().varint(3, 1)),
      keepsRejected("statistics shield 4", &KvShieldStatData::has_shield_id,
                    &KvShieldStatData::shield_id, KV_SHIELD_ID_0, 1, {4},
                    WireBuilder().varint(2, 1)),
      keepsRejected("period", &H::has_period, &H::period, KV_SHIELD_STAT_HISTORY_PERIOD_2, 2,
                    {0, 1, 5, -1}, WireBuilder().varint(3, 7)),
  });
}

TEST(ShieldStatSchemaTest, ShieldListReadsBothEncodingsAndIsWrittenUnpacked) {
  KvShieldStatRequest unpacked;
  // Shield 4 is rejected while 2 and 0 stay in the list in order. On rewrite the rejected 4 comes
  // after them, as an unknown field.
  ASSERT_TRUE(unpacked.ParseFromString(WireBuilder().varint(1, 2).varint(1, 4).varint(1, 0).str()));
  ASSERT_EQ(unpacked.shield_id_size(), 2);
  EXPECT_EQ(unpacked.shield_id(0), KV_SHIELD_ID_2);
  EXPECT_EQ(unpacked.shield_id(1), KV_SHIELD_ID_0);
  EXPECT_EQ(toHex(unpacked.SerializeAsString()),
            toHex(WireBuilder().varint(1, 2).varint(1, 0).varint(1, 4).str()));

  KvShieldStatRequest packed;
  const std::string packedWire = WireBuilder().packedVarints(1, {3, 99, 1}).str();
  // 0x0A is (1<<3)|2, field 1 with the length-delimited wire type. This confirms the builder
  // really produced the packed form before the parse.
  ASSERT_EQ(static_cast<unsigned char>(packedWire[0]), 0x0A);
  ASSERT_TRUE(packed.ParseFromString(packedWire));
  ASSERT_EQ(packed.shield_id_size(), 3);
  EXPECT_EQ(packed.shield_id(1), KV_SHIELD_ID_99);
  // The packed input comes back as one varint per element, so this list is written unpacked.
  EXPECT_EQ(toHex(packed.SerializeAsString()),
            toHex(WireBuilder().varint(1, 3).varint(1, 99).varint(1, 1).str()));
}

}  // namespace
}  // namespace shared_service_test
