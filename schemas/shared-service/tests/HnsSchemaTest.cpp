/*
 * Checks each Hns message's wire layout, the full range of its four enums, how the port list is
 * read and written, and that unused field numbers survive as unknown fields. Expected payloads are
 * built once per message and nested into the expected bytes of the messages that hold them, so the
 * device and vulnerability layouts are checked again inside the record, and the record again
 * inside progress. zeroTo builds the admitted enum sets, so each range is stated only by its last
 * value.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hns.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::keepsUndefined;
using schemas::testing::runAll;
using schemas::testing::toHex;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

// Returns every integer from 0 through last inclusive, so zeroTo(3) is {0, 1, 2, 3}; a negative
// last gives an empty set.
std::set<int> zeroTo(int last) {
  std::set<int> values;
  for (int value = 0; value <= last; ++value) values.insert(value);
  return values;
}

TEST(HnsSchemaTest, EveryMessageWritesEveryField) {
  KvHnsParams params;
  params.add_tag("home");
  params.add_tag("again");
  params.set_scope("192.168.1.0/24");
  params.set_only_discover(true);
  // Repeated tags are written one key each, in the order they were added.
  const WireBuilder paramsWire =
      WireBuilder().bytes(1, "home").bytes(1, "again").bytes(2, "192.168.1.0/24").varint(3, 1);

  KvHnsInfo info;
  info.set_hns_id(3);
  info.set_hns_state(KV_HNS_STATE_3);
  info.set_start_time(10);
  info.set_finish_time(20);
  info.set_daemon_hns_error(1);
  info.set_uid(501);
  // Progress is negative here, and it sits at field 15 after fields 1 to 6, with 7 to 14 left
  // undefined.
  info.set_progress(-1);
  const WireBuilder infoWire = WireBuilder()
                                   .varint(1, 3)
                                   .varint(2, 3)
                                   .varint(3, 10)
                                   .varint(4, 20)
                                   .varint(5, 1)
                                   .varint(6, 501)
                                   .signedVarint(15, -1);

  KvHnsDevice device;
  device.set_group(2);
  device.set_ip_address("192.168.1.5");
  device.set_mac_address("00:11:22:33:44:55");
  device.set_product_name("Printer");
  device.set_vendor_name("Maker");
  device.set_hostname("printer.local");
  device.set_dev_class(KV_HNS_DEVICE_CLASS_37);
  // dev_class and status go out as their enum numbers, 37 and 7, and status jumps to field 20,
  // skipping 8 to 19.
  device.set_status(KV_HNS_DEVICE_STATUS_7);
  const WireBuilder deviceWire = WireBuilder()
                                     .varint(1, 2)
                                     .bytes(2, "192.168.1.5")
                                     .bytes(3, "00:11:22:33:44:55")
                                     .bytes(4, "Printer")
                                     .bytes(5, "Maker")
                                     .bytes(6, "printer.local")
                                     .varint(7, 37)
                                     .varint(20, 7);

  KvHnsVulnerability vulnerability;
  vulnerability.set_name("open telnet");
  vulnerability.set_category(KV_HNS_VULN_CATEGORY_24);
  vulnerability.set_cve("CVE-2020-0001");
  vulnerability.set_ssid("home");
  vulnerability.set_encryption("WEP");
  vulnerability.set_external_ip_address("203.0.113.7");
  vulnerability.add_external_open_ports(23);
  vulnerability.add_external_open_ports(8080);
  // Each port is written under its own key for field 7 rather than packed together.
  const WireBuilder vulnerabilityWire = WireBuilder()
                                            .bytes(1, "open telnet")
                                            .varint(2, 24)
                                            .bytes(3, "CVE-2020-0001")
                                            .bytes(4, "home")
                                            .bytes(5, "WEP")
                                            .bytes(6, "203.0.113.7")
                                            .varint(7, 23)
                                            .varint(7, 8080);

  KvHnsRecord record;
  *record.mutable_device() = device;
  record.set_progress(50);
  *record.add_vulnerability() = vulnerability;
  // The second vulnerability sets only its name, so its expected payload is the single bytes(1,
  // "second").
  record.add_vulnerability()->set_name("second");
  const WireBuilder recordWire = WireBuilder()
                                     .message(1, deviceWire)
                                     .varint(2, 50)
                                     .message(3, vulnerabilityWire)
                                     .message(3, WireBuilder().bytes(1, "second"));

  KvHnsRequest request;
  *request.mutable_hns_params() = params;
  KvHnsProgress progress;
  progress.set_hns_id(3);
  *progress.add_record() = record;
  KvHnsResponse response;
  *response.mutable_hns_params() = params;
  *response.mutable_hns_info() = info;
  // Parameters and information sit at fields 1 and 3; field 2 of the response is undefined, as the
  // unknown-field test below relies on.
  const WireBuilder responseWire = WireBuilder().message(1, paramsWire).message(3, infoWire);
  KvHnsReportListResponse reports;
  *reports.add_response() = response;
  KvHnsIdRequest idRequest;
  idRequest.set_hns_id(3);

  // A lone field at a high number shows when its key grows past one byte.
  KvHnsDevice statusOnly;
  statusOnly.set_status(KV_HNS_DEVICE_STATUS_1);
  KvHnsInfo progressOnly;
  progressOnly.set_progress(1);

  // Field 20 as a varint gives key 20 << 3 = 160 = 0xA0, which needs two varint bytes, 0xA0 0x01,
  // before the value 1; field 15 gives 120 = 0x78, under 128, so its key fits in one byte.
  runAll({
      writes("device status takes a two-byte key", statusOnly, bytes({0xA0, 0x01, 0x01})),
      writes("scan progress takes a one-byte key", progressOnly, bytes({0x78, 0x01})),
      writes("parameters", params, paramsWire.str()),
      writes("information", info, infoWire.str()),
      writes("device", device, deviceWire.str()),
      writes("vulnerability, one key per port", vulnerability, vulnerabilityWire.str()),
      writes("record", record, recordWire.str()),
      writes("request", request, WireBuilder().message(1, paramsWire).str()),
      writes("progress", progress, WireBuilder().varint(1, 3).message(2, recordWire).str()),
      writes("response", response, responseWire.str()),
      writes("report list", reports, WireBuilder().message(1, responseWire).str()),
      writes("id request", idRequest, WireBuilder().varint(1, 3).str()),
  });
}

// Each zeroTo limit names the enum's last admitted value, and each keepsRejected row tries the
// value one past it, with the field's wire number and a companion field.
TEST(HnsSchemaTest, EnumsAdmitTheirWholeRangeAndNothingBeyond) {
  runAll({
      admitsExactly("KvHnsState", KvHnsState_IsValid, zeroTo(3)),
      admitsExactly("KvHnsDeviceClass", KvHnsDeviceClass_IsValid, zeroTo(37)),
      admitsExactly("KvHnsDeviceStatus", KvHnsDeviceStatus_IsValid, zeroTo(7)),
      admitsExactly("KvHnsVulnCategory", KvHnsVulnCategory_IsValid, zeroTo(24)),
      keepsRejected("state 4", &KvHnsInfo::has_hns_state, &KvHnsInfo::hns_state, KV_HNS_STATE_0, 2,
                    {4}, WireBuilder().varint(15, 9)),
      keepsRejected("device class 38", &KvHnsDevice::has_dev_class, &KvHnsDevice::dev_class,
                    KV_HNS_DEVICE_CLASS_0, 7, {38}, WireBuilder().varint(20, 1)),
      keepsRejected("device status 8", &KvHnsDevice::has_status, &KvHnsDevice::status,
                    KV_HNS_DEVICE_STATUS_0, 20, {8}, WireBuilder().varint(1, 1)),
      keepsRejected("category 25", &KvHnsVulnerability::has_category, &KvHnsVulnerability::category,
                    KV_HNS_VULN_CATEGORY_0, 2, {25}, WireBuilder().bytes(3, "cve")),
  });
}

TEST(HnsSchemaTest, PortsAreReadPackedAndWrittenOnePerKey) {
  KvHnsVulnerability vulnerability;
  const std::string packed = WireBuilder().packedVarints(7, {22, 443, 65535}).str();
  // 0x3A is 7 << 3 | 2, the key for field 7 as length-delimited, which confirms the input really
  // is in packed form.
  ASSERT_EQ(static_cast<unsigned char>(packed[0]), 0x3A);
  ASSERT_TRUE(vulnerability.ParseFromString(packed));
  ASSERT_EQ(vulnerability.external_open_ports_size(), 3);
  // 65535 reads back as an unsigned value; as a varint it needs three bytes.
  EXPECT_EQ(vulnerability.external_open_ports(2), 65535u);
  // Writing the same three ports produces three separate varint keys, not the packed form they
  // were read from.
  EXPECT_EQ(toHex(vulnerability.SerializeAsString()),
            toHex(WireBuilder().varint(7, 22).varint(7, 443).varint(7, 65535).str()));
}

// In each row the input puts undefined numbers before or around the defined one, and the expected
// bytes place the defined field first, then the undefined ones in the order they were read, for
// example 7, 14, 15 becoming 15, 7, 14.
TEST(HnsSchemaTest, UnusedNumbersAreKeptAsUnknownFields) {
  runAll({
      keepsUndefined<KvHnsResponse>("response number 2",
                                    WireBuilder().bytes(2, "x").message(3, WireBuilder()).str(),
                                    WireBuilder().message(3, WireBuilder()).bytes(2, "x").str()),
      keepsUndefined<KvHnsInfo>("information numbers 7 and 14",
                                WireBuilder().varint(7, 1).varint(14, 2).varint(15, 3).str(),
                                WireBuilder().varint(15, 3).varint(7, 1).varint(14, 2).str()),
      keepsUndefined<KvHnsDevice>("device numbers 8 and 19",
                                  WireBuilder().varint(8, 1).bytes(19, "y").varint(20, 2).str(),
                                  WireBuilder().varint(20, 2).varint(8, 1).bytes(19, "y").str()),
  });
}

}  // namespace
}  // namespace shared_service_test
