/*
 * Checks the shield alert notification. With every field set, the common, file, mail and web
 * groups must be written in ascending number order. The largest 32-bit uid must take five varint
 * bytes, and shield ids outside the enum must be kept as unknown data.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "shieldalert.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::bytes;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using A = KvShieldAlertNotification;

TEST(ShieldAlertSchemaTest, AlertWritesEveryGroupInNumberOrder) {
  A alert;
  alert.set_shield_id(KV_SHIELD_ID_1);
  alert.set_uid(501);
  alert.set_virus_name("EICAR");
  alert.set_fs_path("/f");
  alert.set_fs_app("Finder");
  alert.set_fs_chested(true);
  alert.set_mail_url("imap://m");
  alert.set_mail_file("a.zip");
  alert.set_mail_app("Mail");
  alert.set_web_url("https://w");
  alert.set_web_file("b.exe");
  alert.set_web_app("Browser");

  // 4294967295 is 32 one-bits. At seven bits per varint byte it needs five bytes after tag 0x10
  // for field 2, the last carrying the top four bits as 0x0F.
  A largestUid;
  largestUid.set_uid(4294967295u);

  runAll({
      writes("every field", alert,
             WireBuilder()
                 .varint(1, 1)
                 .varint(2, 501)
                 .bytes(3, "EICAR")
                 .bytes(10, "/f")
                 .bytes(11, "Finder")
                 .varint(12, 1)
                 .bytes(20, "imap://m")
                 .bytes(21, "a.zip")
                 .bytes(22, "Mail")
                 .bytes(30, "https://w")
                 .bytes(31, "b.exe")
                 .bytes(32, "Browser")
                 .str()),
      writes("largest uid is five bytes", largestUid, bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
  });
}

TEST(ShieldAlertSchemaTest, ShieldOutsideTheIdentifiersIsKept) {
  runAll({
      keepsRejected("shield", &A::has_shield_id, &A::shield_id, KV_SHIELD_ID_0, 1, {4, 98, 100, -1},
                    WireBuilder().varint(12, 1)),
  });
}

}  // namespace
}  // namespace shared_service_test
