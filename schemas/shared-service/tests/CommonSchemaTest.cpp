/*
 * Checks that the shared version and text messages write only the fields that are set, in number
 * order, and that the shield id enum admits exactly 0 to 3 and 99.
 */
#include <gtest/gtest.h>

#include "common.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::admitsExactly;
using schemas::testing::bytes;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(CommonSchemaTest, ShieldIdAdmitsZeroToThreeAndNinetyNine) {
  // The admitted set has a gap, so 4 to 98 must all be rejected.
  runAll({admitsExactly("KvShieldId", KvShieldId_IsValid, {0, 1, 2, 3, 99})});
}

TEST(CommonSchemaTest, MessagesWriteTheirFieldsInNumberOrder) {
  KvProgramVersion majorMinor;
  majorMinor.set_major(1);
  majorMinor.set_minor(2);
  KvProgramVersion withBuild = majorMinor;
  withBuild.set_build("3");
  KvProgramVersion full = withBuild;
  full.set_display_version("1.2 (3)");
  KvLocString locString;
  locString.set_id("reason.id");
  locString.set_str("Reason");

  // 0x08 0x01 is field 1 as varint 1 and 0x10 0x02 is field 2 as varint 2; 0x1A 0x01 0x33 is field
  // 3 length-delimited, one byte long, holding the character "3"; unset fields add nothing, so
  // both empty messages write an empty string.
  runAll({
      writes("version 1.2", majorMinor, bytes({0x08, 0x01, 0x10, 0x02})),
      writes("version 1.2 build 3", withBuild, bytes({0x08, 0x01, 0x10, 0x02, 0x1A, 0x01, 0x33})),
      writes("every version field", full,
             WireBuilder().varint(1, 1).varint(2, 2).bytes(3, "3").bytes(4, "1.2 (3)").str()),
      writes("text with its identifier", locString,
             WireBuilder().bytes(1, "reason.id").bytes(2, "Reason").str()),
      writes("empty version", KvProgramVersion(), ""),
      writes("empty text", KvLocString(), ""),
  });
}

}  // namespace
}  // namespace shared_service_test
