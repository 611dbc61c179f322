/*
 * Checks the scan schema's encodings. A fully populated record and parameter set, each built by a
 * pair of helpers that produce both the message and its expected bytes, are reused inside the
 * request, progress, response, report list and alert, so every nested form must match too. A
 * second test checks which scan states the enum admits. It also checks that a rejected state read
 * from the wire is kept with the unknown fields and does not overwrite a known one.
 */
#include <gtest/gtest.h>

#include "scan.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::admitsExactly;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

// Field numbers jump from 4 to 10 and 20. The record id 1 << 40 needs 41 bits, so its varint spans
// six bytes.
KvScanRecord fullRecord() {
  KvScanRecord record;
  record.set_record_id(1ull << 40);
  record.set_path("/Users/a/file");
  record.set_depth(2);
  record.set_progress(-5);
  record.set_virus("EICAR");
  record.set_warning_id(300);
  record.set_warning_str("warned");
  return record;
}

// Must stay in step with fullRecord: each call here matches one setter there, in field-number
// order. The negative progress is written with signedVarint, not varint.
WireBuilder fullRecordWire() {
  return WireBuilder()
      .varint(1, 1ull << 40)
      .bytes(2, "/Users/a/file")
      .varint(3, 2)
      .signedVarint(4, -5)
      .bytes(10, "EICAR")
      .varint(20, 300)
      .bytes(21, "warned");
}

KvScanParams fullParams() {
  KvScanParams params;
  params.add_tag("t1");
  params.add_tag("t2");
  params.add_scanned_paths("/a");
  params.add_excluded_paths("/a/b");
  params.set_flags_fullfiles(true);
  params.set_sensitivity_pup(true);
  params.set_heuristics(-1);
  return params;
}

// The two tags become two separate field-1 entries in the order they were added. Heuristics -1
// goes through signedVarint, like the record's progress.
WireBuilder fullParamsWire() {
  return WireBuilder()
      .bytes(1, "t1")
      .bytes(1, "t2")
      .bytes(4, "/a")
      .bytes(5, "/a/b")
      .varint(20, 1)
      .varint(30, 1)
      .signedVarint(40, -1);
}

TEST(ScanSchemaTest, EveryMessageWritesEveryField) {
  KvScanInfo info;
  info.set_scan_id(9);
  info.set_scan_state(KV_SCAN_STATE_3);
  info.set_start_time(100);
  info.set_finish_time(200);
  info.set_daemon_scan_error(4);
  info.set_uid(501);
  info.set_files_count(1000);
  info.set_infections_count(1);
  info.set_warnings_count(2);
  info.set_progress(100);
  const WireBuilder infoWire = WireBuilder()
                                   .varint(1, 9)
                                   .varint(2, 3)
                                   .varint(3, 100)
                                   .varint(4, 200)
                                   .varint(5, 4)
                                   .varint(6, 501)
                                   .varint(10, 1000)
                                   .varint(11, 1)
                                   .varint(12, 2)
                                   .varint(15, 100);

  KvScanRequest request;
  *request.mutable_scan_params() = fullParams();
  KvScanProgress progress;
  progress.set_scan_id(9);
  *progress.add_records() = fullRecord();
  progress.add_records()->set_path("second");
  KvScanResponse response;
  *response.mutable_scan_params() = fullParams();
  *response.mutable_scan_info() = info;
  const WireBuilder responseWire = WireBuilder().message(1, fullParamsWire()).message(3, infoWire);
  KvScanReportListResponse reports;
  *reports.add_response() = response;
  // An empty response still counts as an entry and is written as a zero-length field-1 message
  // after the full one.
  reports.add_response();
  KvScanIdRequest idRequest;
  idRequest.set_scan_id(9);
  KvScanIdNotification idNotification;
  idNotification.set_scan_id(10);
  KvScanAlertNotification alert;
  alert.set_scan_id(9);
  *alert.mutable_record() = fullRecord();

  runAll({
      writes("record", fullRecord(), fullRecordWire().str()),
      writes("parameters", fullParams(), fullParamsWire().str()),
      writes("information", info, infoWire.str()),
      writes("request", request, WireBuilder().message(1, fullParamsWire()).str()),
      writes("progress, records in order", progress,
             WireBuilder()
                 .varint(1, 9)
                 .message(2, fullRecordWire())
                 .message(2, WireBuilder().bytes(2, "second"))
                 .str()),
      writes("response", response, responseWire.str()),
      writes("report list", reports,
             WireBuilder().message(1, responseWire).message(1, WireBuilder()).str()),
      writes("id request", idRequest, WireBuilder().varint(1, 9).str()),
      writes("id notification", idNotification, WireBuilder().varint(1, 10).str()),
      writes("alert", alert, WireBuilder().varint(1, 9).message(2, fullRecordWire()).str()),
  });
}

TEST(ScanSchemaTest, StateAdmitsZeroToThreeAndKeepsTheRest) {
  runAll({
      admitsExactly("KvScanState", KvScanState_IsValid, {0, 1, 2, 3}),
      keepsRejected("state", &KvScanInfo::has_scan_state, &KvScanInfo::scan_state, KV_SCAN_STATE_0,
                    2, {4, -1}, WireBuilder().varint(15, 1)),
  });

  KvScanInfo running;
  running.set_scan_state(KV_SCAN_STATE_2);
  // 7 is outside the admitted states, so merging it leaves the state at 2 and stores 7 with the
  // unknown fields.
  ASSERT_TRUE(running.MergeFromString(WireBuilder().varint(2, 7).str()));
  EXPECT_EQ(running.scan_state(), KV_SCAN_STATE_2);
  // The known state is written first and the kept 7 after it, so field 2 appears twice on the
  // wire.
  EXPECT_EQ(toHex(running.SerializeAsString()),
            toHex(WireBuilder().varint(2, 2).varint(2, 7).str()));
}

}  // namespace
}  // namespace shared_service_test
