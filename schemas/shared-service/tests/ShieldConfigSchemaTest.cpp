/*
 * Checks the shield configuration schema. The file, mail and web shield settings each have a
 * builder and a matching hand-built encoding, and the request and response embed all three under
 * fields 10, 11 and 12, so the nested bytes must match as well. Further tests check that unset
 * settings read as off with an empty exclusion list, and which opcode and proxy service numbers
 * the enums admit. They also check that the proxy service defaults to 10 and that each message
 * keeps rejected enum values with its unknown fields.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "shieldconfig.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::absentReads;
using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using Proxy = KvProxyExclusionRecord;

KvFileShieldConfig fileShield() {
  KvFileShieldConfig config;
  config.set_enabled(true);
  config.set_scan_pup(true);
  config.set_move_infected_to_chest(true);
  config.set_exclusion_opcode(KV_EXCLUSION_LIST_OPCODE_3);
  config.add_exclusion_list()->set_pattern("*.iso");
  config.add_exclusion_list()->set_pattern("/Volumes/*");
  return config;
}

WireBuilder fileShieldWire() {
  return WireBuilder()
      .varint(1, 1)
      .varint(2, 1)
      .varint(3, 1)
      .varint(10, 3)
      .message(11, WireBuilder().bytes(1, "*.iso"))
      .message(11, WireBuilder().bytes(1, "/Volumes/*"));
}

// The false switches are still expected on the wire, as varint 0 under fields 2 and 4, so every
// switch set here has a matching entry in mailShieldWire.
KvMailShieldConfig mailShield() {
  KvMailShieldConfig config;
  config.set_enabled(true);
  config.set_scan_ipv6(false);
  config.set_scan_secured(true);
  config.set_scan_pup(false);
  config.set_mark_mail_headers(true);
  config.set_remove_infected_attachments(true);
  config.set_exclusion_opcode(KV_EXCLUSION_LIST_OPCODE_1);
  Proxy* record = config.add_exclusion_list();
  record->set_server("mail.example.com");
  record->set_service(KV_PROXY_SERVICE_23);
  return config;
}

WireBuilder mailShieldWire() {
  return WireBuilder()
      .varint(1, 1)
      .varint(2, 0)
      .varint(3, 1)
      .varint(4, 0)
      .varint(5, 1)
      .varint(6, 1)
      .varint(10, 1)
      .message(11, WireBuilder().bytes(1, "mail.example.com").varint(2, 23));
}

KvWebShieldConfig webShield() {
  KvWebShieldConfig config;
  config.set_enabled(true);
  config.set_scan_ipv6(true);
  config.set_scan_secured(true);
  config.set_scan_pup(true);
  config.set_exclusion_opcode(KV_EXCLUSION_LIST_OPCODE_2);
  config.add_exclusion_list()->set_server("a.example");
  // Two list entries, each with only one field set: the first carries only a server, the second
  // only a service. Each is written as its own field-11 message.
  config.add_exclusion_list()->set_service(KV_PROXY_SERVICE_11);
  config.set_enabled_https_process_whitelist(true);
  config.set_enabled_download_scan(false);
  return config;
}

WireBuilder webShieldWire() {
  return WireBuilder()
      .varint(1, 1)
      .varint(2, 1)
      .varint(3, 1)
      .varint(4, 1)
      .varint(10, 2)
      .message(11, WireBuilder().bytes(1, "a.example"))
      .message(11, WireBuilder().varint(2, 11))
      .varint(20, 1)
      .varint(21, 0);
}

TEST(ShieldConfigSchemaTest, EveryMessageWritesEveryField) {
  KvShieldConfigRequest request;
  request.set_shield_id(KV_SHIELD_ID_99);
  *request.mutable_fileshield_config() = fileShield();
  *request.mutable_mailshield_config() = mailShield();
  *request.mutable_webshield_config() = webShield();
  KvShieldConfigResponse response;
  response.set_shield_id(KV_SHIELD_ID_2);
  response.set_failed(true);
  *response.mutable_fileshield_config() = fileShield();
  *response.mutable_mailshield_config() = mailShield();
  *response.mutable_webshield_config() = webShield();
  KvShieldConfigNotification notification;
  notification.set_shield_id(KV_SHIELD_ID_1);
  // Calling the mutable accessor is enough to mark the web settings present, so an empty field-12
  // message is expected on the wire.
  notification.mutable_webshield_config();

  // The exclusion list is field 11 and the switches are 20 and 21, so the empty list entry is
  // written first. 0x5A is field 11 with wire type 2 and length 0x00. 0xA0 0x01 is the two-byte
  // tag for field 20 and 0xA8 0x01 the tag for field 21, each followed by 1.
  KvWebShieldConfig switchesOnly;
  switchesOnly.set_enabled_https_process_whitelist(true);
  switchesOnly.set_enabled_download_scan(true);
  switchesOnly.add_exclusion_list();

  runAll({
      writes("file shield", fileShield(), fileShieldWire().str()),
      writes("mail shield", mailShield(), mailShieldWire().str()),
      writes("web shield", webShield(), webShieldWire().str()),
      writes("web switches after the list", switchesOnly,
             bytes({0x5A, 0x00, 0xA0, 0x01, 0x01, 0xA8, 0x01, 0x01})),
      writes("request", request,
             WireBuilder()
                 .varint(1, 99)
                 .message(10, fileShieldWire())
                 .message(11, mailShieldWire())
                 .message(12, webShieldWire())
                 .str()),
      writes("response", response,
             WireBuilder()
                 .varint(1, 2)
                 .varint(2, 1)
                 .message(10, fileShieldWire())
                 .message(11, mailShieldWire())
                 .message(12, webShieldWire())
                 .str()),
      writes("notification with an empty web shield", notification,
             WireBuilder().varint(1, 1).message(12, WireBuilder()).str()),
      writes("request without settings", KvShieldConfigRequest(), ""),
  });
}

TEST(ShieldConfigSchemaTest, AbsentSettingsReadOffWithAnEmptyList) {
  // Every sub-message is absent, so each read goes through a default instance: switches read
  // false, the opcode reads 0 and the list has no entries.
  const KvShieldConfigResponse response;
  EXPECT_FALSE(response.has_fileshield_config());
  EXPECT_FALSE(response.fileshield_config().enabled());
  EXPECT_EQ(response.mailshield_config().exclusion_opcode(), KV_EXCLUSION_LIST_OPCODE_0);
  EXPECT_EQ(response.webshield_config().exclusion_list_size(), 0);
  EXPECT_FALSE(response.webshield_config().enabled_download_scan());
  EXPECT_EQ(response.shield_id(), KV_SHIELD_ID_0);
}

TEST(ShieldConfigSchemaTest, ServiceDefaultsToTenAndAdmitsTwoGroups) {
  KvMailShieldConfig mail;
  // Service 20 arrives inside a field-11 record and is admitted, so the parsed list holds one
  // record carrying that service.
  ASSERT_TRUE(mail.ParseFromString(
      WireBuilder().message(11, WireBuilder().bytes(1, "s").varint(2, 20)).str()));
  ASSERT_EQ(mail.exclusion_list_size(), 1);
  EXPECT_EQ(mail.exclusion_list(0).service(), KV_PROXY_SERVICE_20);

  // The service values 0, 9, 12, 19, 24 and -1 lie just outside or between the admitted groups
  // 10–11 and 20–23. Each opcode check puts its rejected value under field 10, next to a different
  // known field of its message.
  runAll({
      admitsExactly("KvExclusionListOpcode", KvExclusionListOpcode_IsValid, {0, 1, 2, 3}),
      admitsExactly("KvProxyService", KvProxyService_IsValid, {10, 11, 20, 21, 22, 23}),
      absentReads<Proxy, KvProxyService>("service", &Proxy::has_service, &Proxy::service,
                                         KV_PROXY_SERVICE_10,
                                         [](Proxy& p) { p.set_service(KV_PROXY_SERVICE_22); }),
      writes(
          "record without a service",
          []() {
            // Only a server is set, so the unset service, which reads as 10, must not be written.
            Proxy record;
            record.set_server("s");
            return record;
          }(),
          WireBuilder().bytes(1, "s").str()),
      keepsRejected("file shield opcode 4", &KvFileShieldConfig::has_exclusion_opcode,
                    &KvFileShieldConfig::exclusion_opcode, KV_EXCLUSION_LIST_OPCODE_0, 10, {4},
                    WireBuilder().varint(1, 1)),
      keepsRejected("mail shield opcode 4", &KvMailShieldConfig::has_exclusion_opcode,
                    &KvMailShieldConfig::exclusion_opcode, KV_EXCLUSION_LIST_OPCODE_0, 10, {4},
                    WireBuilder().message(11, WireBuilder())),
      keepsRejected("web shield opcode 9", &KvWebShieldConfig::has_exclusion_opcode,
                    &KvWebShieldConfig::exclusion_opcode, KV_EXCLUSION_LIST_OPCODE_0, 10, {9},
                    WireBuilder().varint(21, 1)),
      keepsRejected("request shield 4", &KvShieldConfigRequest::has_shield_id,
                    &KvShieldConfigRequest::shield_id, KV_SHIELD_ID_0, 1, {4}),
      keepsRejected("service", &Proxy::has_service, &Proxy::service, KV_PROXY_SERVICE_10, 2,
                    {0, 9, 12, 19, 24, -1}, WireBuilder().bytes(1, "s")),
  });
}

}  // namespace
}  // namespace shared_service_test
