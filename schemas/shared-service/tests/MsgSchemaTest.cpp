/*
 * Checks the KvMsg envelope: its defaults when empty, the exact bytes of its head fields, which
 * kind and operation numbers its enums admit, how it keeps numbers it does not define, and that
 * each sub-message field sits under its own number with the right type. Unknown and rejected
 * values are expected to come back out after every known field, in the order they were read. The
 * last test walks a table of Carried rows built with KV_CARRIED, making each sub-message present
 * in a fresh envelope and checking its wire and a reread.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msg.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using google::protobuf::MessageLite;
using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(MsgSchemaTest, EmptyEnvelopeWritesNothingAndReadsTheDefaultKindAndOperation) {
  KvMsg msg;
  EXPECT_EQ(msg.GetTypeName(), "KvMsg");
  EXPECT_EQ(msg.SerializeAsString(), "");
  ASSERT_TRUE(msg.ParseFromString(""));
  EXPECT_FALSE(msg.has_type());
  EXPECT_FALSE(msg.has_opcode());
  // Unset kind and operation read as KV_MSG_TYPE_1 and KV_MSG_OPCODE_1 while has_ stays false, so
  // only has_type() and has_opcode() tell an unset value from an explicit first value.
  EXPECT_EQ(msg.type(), KV_MSG_TYPE_1);
  EXPECT_EQ(msg.opcode(), KV_MSG_OPCODE_1);

  msg.set_type(KV_MSG_TYPE_3);
  msg.set_opcode(KV_MSG_OPCODE_999);
  msg.set_error("e");
  msg.mutable_scan_request();
  // Merging field 8, which KvMsg does not define, adds an unknown field; the empty serialization
  // after Clear shows it is dropped along with the known fields.
  ASSERT_TRUE(msg.MergeFromString(WireBuilder().varint(8, 1).str()));
  msg.Clear();
  EXPECT_FALSE(msg.has_type());
  EXPECT_FALSE(msg.has_scan_request());
  EXPECT_EQ(msg.type(), KV_MSG_TYPE_1);
  EXPECT_EQ(msg.opcode(), KV_MSG_OPCODE_1);
  EXPECT_EQ(msg.SerializeAsString(), "");
}

TEST(MsgSchemaTest, HeadFieldsWriteTheirByteExamples) {
  KvMsg typeAtDefault;
  // Setting the kind to its default value still marks it present, so it is written as 0x08 0x01.
  typeAtDefault.set_type(KV_MSG_TYPE_1);
  KvMsg timeOne;
  timeOne.set_time(1);
  KvMsg errorCodeMinusOne;
  errorCodeMinusOne.set_error_code(-1);
  KvMsg emptyStatusResponse;
  emptyStatusResponse.mutable_status_response();
  KvMsg head;
  head.set_type(KV_MSG_TYPE_4);
  head.set_opcode(KV_MSG_OPCODE_154);
  // Distinct bytes in every position make a wrong byte order visible in the fixed64 encoding.
  head.set_time(0x0102030405060708);
  head.set_client_data(UINT64_MAX);
  head.set_error("failed");
  head.set_error_code(-2);
  head.set_req_version(7);
  // The daemon status lands at field 21 of info, which is field 1 of the status response, itself
  // at field 92 of the envelope.
  head.mutable_status_response()->mutable_info()->set_daemon_status(KV_COMPONENT_STATUS_1);

  // Time is fixed64 at field 3, key 3 << 3 | 1 = 0x19, followed by eight little-endian bytes;
  // ErrorCode -1 at field 6, key 0x30, takes ten varint bytes because a negative value is
  // sign-extended to 64 bits; field 92 length-delimited gives 92 << 3 | 2 = 738, written as 0xE2
  // 0x05, then length 0.
  runAll({
      writes("Type at its default", typeAtDefault, bytes({0x08, 0x01})),
      writes("Time 1", timeOne, bytes({0x19, 1, 0, 0, 0, 0, 0, 0, 0})),
      writes("ErrorCode -1", errorCodeMinusOne,
             bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
      writes("StatusResponse present but empty", emptyStatusResponse, bytes({0xE2, 0x05, 0x00})),
      writes("every head field and a nested report", head,
             WireBuilder()
                 .varint(1, 4)
                 .varint(2, 154)
                 .fixed64(3, 0x0102030405060708)
                 .fixed64(4, UINT64_MAX)
                 .bytes(5, "failed")
                 .signedVarint(6, -2)
                 .varint(7, 7)
                 .message(92, WireBuilder().message(1, WireBuilder().varint(21, 1)))
                 .str()),
  });

  KvMsg productInfo;
  productInfo.mutable_productinfo_response();
  // Field 292 gives key 292 << 3 | 2 = 2338, the varint 0xA2 0x12; only these first two bytes are
  // compared.
  EXPECT_EQ(toHex(productInfo.SerializeAsString().substr(0, 2)), toHex(bytes({0xA2, 0x12})));
}

TEST(MsgSchemaTest, KindAndOperationAdmitExactlyTheirNumbers) {
  // The admitted operations are eight single values plus the runs 100 to 107 and 117 to 154, so 8
  // + 8 + 38 = 54; the size assertion catches a mistyped range bound.
  std::set<int> opcodes = {1, 10, 14, 20, 30, 109, 112, 999};
  for (int value = 100; value <= 107; ++value) opcodes.insert(value);
  for (int value = 117; value <= 154; ++value) opcodes.insert(value);
  ASSERT_EQ(opcodes.size(), 54u);
  runAll({
      admitsExactly("KvMsgType", KvMsgType_IsValid, {1, 2, 3, 4}),
      admitsExactly("KvMsgOpcode", KvMsgOpcode_IsValid, opcodes),
  });
}

TEST(MsgSchemaTest, RejectedKindsAndOperationsAreKeptAndWrittenAfterTheKnownFields) {
  // The rejected lists probe the gaps: 0 and 5 around kinds 1 to 4, and for operations the values
  // just beside each admitted run, such as 2, 11, 108, 110, 113, 116 and 155, plus 1000 and -1.
  runAll({
      keepsRejected("Type", &KvMsg::has_type, &KvMsg::type, KV_MSG_TYPE_1, 1, {0, 5, -1},
                    WireBuilder().bytes(5, "e")),
      keepsRejected("Opcode", &KvMsg::has_opcode, &KvMsg::opcode, KV_MSG_OPCODE_1, 2,
                    {0, 2, 11, 108, 110, 113, 116, 155, 1000, -1}, WireBuilder().varint(7, 3)),
  });

  KvMsg accepted;
  // 999 is admitted though it stands apart from every run, so it parses as a known operation.
  ASSERT_TRUE(accepted.ParseFromString(WireBuilder().varint(2, 999).str()));
  EXPECT_TRUE(accepted.has_opcode());
  EXPECT_EQ(accepted.opcode(), KV_MSG_OPCODE_999);
}

TEST(MsgSchemaTest, UndefinedFieldsAreKeptAndWrittenAfterAllKnownFields) {
  // Fields 8, 94 and 91 are undefined in KvMsg while 1 and 292 are defined, and they arrive
  // interleaved; field 91 is empty and still counts.
  const std::string input = WireBuilder()
                                .varint(8, 42)
                                .bytes(94, "x")
                                .varint(1, 2)
                                .message(292, WireBuilder())
                                .bytes(91, "")
                                .str();
  KvMsg msg;
  ASSERT_TRUE(msg.ParseFromString(input));
  EXPECT_EQ(msg.type(), KV_MSG_TYPE_2);
  EXPECT_TRUE(msg.has_productinfo_response());
  // Rewriting puts the defined fields first in number order, 1 then 292, and the undefined ones
  // after them in arrival order, 8, 94, 91, without sorting them.
  EXPECT_EQ(toHex(msg.SerializeAsString()), toHex(WireBuilder()
                                                      .varint(1, 2)
                                                      .message(292, WireBuilder())
                                                      .varint(8, 42)
                                                      .bytes(94, "x")
                                                      .bytes(91, "")
                                                      .str()));
}

// One row per sub-message field: its number, the type it holds and how to reach it.
struct Carried {
  // Wire field number, compared against the key written in the serialized envelope.
  int number;
  const char* typeName;
  // Reaches the sub-message through its mutable accessor, which also marks it present in the
  // envelope.
  MessageLite* (*mutableField)(KvMsg&);
  // Tells whether the field is set, used after the reread.
  bool (*present)(const KvMsg&);
};

// Builds one Carried row by pasting the field name into mutable_ and has_; both lambdas capture
// nothing, so they convert to the plain function pointers the struct holds.
#define KV_CARRIED(number, field, type)                                         \
  Carried {                                                                     \
    number, type, [](KvMsg& m) -> MessageLite* { return m.mutable_##field(); }, \
        [](const KvMsg& m) { return m.has_##field(); }                          \
  }

TEST(MsgSchemaTest, CarriesOneMessageOfEachKindUnderItsOwnNumber) {
  // The numbers leave gaps such as 91 and 94, which the undefined-field test above depends on;
  // each type name must match GetTypeName() exactly.
  const std::vector<Carried> table = {
      KV_CARRIED(92, status_response, "KvStatusResponse"),
      KV_CARRIED(93, status_notification, "KvStatusNotification"),
      KV_CARRIED(95, programstatus_response, "KvProgramStatusResponse"),
      KV_CARRIED(96, vpsstatus_response, "KvVpsStatusResponse"),
      KV_CARRIED(101, vpsupdate_progress, "KvVpsUpdateProgress"),
      KV_CARRIED(102, vpsupdate_response, "KvVpsUpdateResponse"),
      KV_CARRIED(103, vpsupdate_notification, "KvVpsUpdateNotification"),
      KV_CARRIED(104, vpsupdateavailable_notification, "KvVpsUpdateAvailableNotification"),
      KV_CARRIED(105, programupdate_progress, "KvProgramUpdateProgress"),
      KV_CARRIED(106, programupdate_response, "KvProgramUpdateResponse"),
      KV_CARRIED(107, programupdate_notification, "KvProgramUpdateNotification"),
      KV_CARRIED(108, programupdateavailable_notification, "KvProgramUpdateAvailableNotification"),
      KV_CARRIED(110, shieldhistory_request, "KvShieldHistoryRequest"),
      KV_CARRIED(111, shieldhistory_progress, "KvShieldHistoryProgress"),
      KV_CARRIED(112, shieldhistory_response, "KvShieldHistoryResponse"),
      KV_CARRIED(113, shieldhistory_notification, "KvShieldHistoryNotification"),
      KV_CARRIED(123, shieldalert_notification, "KvShieldAlertNotification"),
      KV_CARRIED(124, shieldstat_request, "KvShieldStatRequest"),
      KV_CARRIED(127, shieldstat_response, "KvShieldStatResponse"),
      KV_CARRIED(128, shieldstat_notification, "KvShieldStatNotification"),
      KV_CARRIED(130, shieldconfig_request, "KvShieldConfigRequest"),
      KV_CARRIED(132, shieldconfig_response, "KvShieldConfigResponse"),
      KV_CARRIED(133, shieldconfig_notification, "KvShieldConfigNotification"),
      KV_CARRIED(140, scan_request, "KvScanRequest"),
      KV_CARRIED(141, scan_progress, "KvScanProgress"),
      KV_CARRIED(142, scan_response, "KvScanResponse"),
      KV_CARRIED(143, scanreportlist_response, "KvScanReportListResponse"),
      KV_CARRIED(150, scanid_request, "KvScanIdRequest"),
      KV_CARRIED(156, scanalert_notification, "KvScanAlertNotification"),
      KV_CARRIED(170, popup_request, "KvPopupRequest"),
      KV_CARRIED(173, popup_notification, "KvPopupNotification"),
      KV_CARRIED(181, chestlist_progress, "KvChestListProgress"),
      KV_CARRIED(182, chestlist_response, "KvChestListResponse"),
      KV_CARRIED(190, chestinsert_request, "KvChestInsertRequest"),
      KV_CARRIED(192, chestinsert_response, "KvChestInsertReponse"),
      KV_CARRIED(200, chestremove_request, "KvChestRemoveRequest"),
      KV_CARRIED(210, chestrestore_request, "KvChestRestoreRequest"),
      KV_CARRIED(220, updateconfig_request, "KvUpdateConfigRequest"),
      KV_CARRIED(222, updateconfig_response, "KvUpdateConfigResponse"),
      KV_CARRIED(223, updateconfig_notification, "KvUpdateConfigNotification"),
      KV_CARRIED(230, accountconnect_request, "KvAccountConnectRequest"),
      KV_CARRIED(232, accountconnect_response, "KvAccountConnectResponse"),
      KV_CARRIED(233, accountconnect_notification, "KvAccountConnectNotification"),
      KV_CARRIED(236, accountinfo_response, "KvAccountInfoResponse"),
      KV_CARRIED(240, shieldstathistory_request, "KvShieldStatHistoryRequest"),
      KV_CARRIED(242, shieldstathistory_response, "KvShieldStatHistoryResponse"),
      KV_CARRIED(250, submitfile_request, "KvSubmitFileRequest"),
      KV_CARRIED(260, hns_request, "KvHnsRequest"),
      KV_CARRIED(261, hns_progress, "KvHnsProgress"),
      KV_CARRIED(262, hns_response, "KvHnsResponse"),
      KV_CARRIED(263, hnsreportlist_response, "KvHnsReportListResponse"),
      KV_CARRIED(265, hnsid_request, "KvHnsIdRequest"),
      KV_CARRIED(270, productconfig_request, "KvProductConfigRequest"),
      KV_CARRIED(272, productconfig_response, "KvProductConfigResponse"),
      KV_CARRIED(278, event_notification, "KvEventNotification"),
      KV_CARRIED(282, compatcheck_response, "KvCompatCheckResponse"),
      KV_CARRIED(283, compatalert_notification, "KvCompatAlertNotification"),
      KV_CARRIED(292, productinfo_response, "KvProductInfoResponse"),
  };

  for (const Carried& row : table) {
    SCOPED_TRACE(row.typeName);
    KvMsg msg;
    // Calling the mutable accessor is the only step, leaving the sub-message empty but present.
    MessageLite* carried = row.mutableField(msg);
    EXPECT_EQ(carried->GetTypeName(), row.typeName);
    // An unset sub-message still costs its tag and a zero length once it is present.
    EXPECT_EQ(toHex(msg.SerializeAsString()), toHex(WireBuilder().message(row.number, {}).str()));

    KvMsg reread;
    ASSERT_TRUE(reread.ParseFromString(msg.SerializeAsString()));
    EXPECT_TRUE(row.present(reread));
    // No unknown fields after the reread means the number maps back to the same defined field
    // instead of being kept as unknown.
    EXPECT_TRUE(reread.unknown_fields().empty());
  }
}

#undef KV_CARRIED

}  // namespace
}  // namespace shared_service_test
