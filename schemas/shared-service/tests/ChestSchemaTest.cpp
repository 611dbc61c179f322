/*
 * Checks the chest messages byte for byte: file attributes nest inside a record, records repeat
 * inside list progress, and the insert, remove and restore requests carry ids, paths and flags.
 * Each nested payload's expected wire is built once and embedded in its parent's expected wire, so
 * the runAll rows check both the inner and the outer layouts. A second test feeds numbers the
 * schema does not define and expects them kept and written after the defined fields.
 */
#include <gtest/gtest.h>

#include "chest.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::bytes;
using schemas::testing::keepsUndefined;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(ChestSchemaTest, EveryMessageWritesEveryField) {
  // The digest has a 0x00 in its middle, so it must be carried by its length rather than ended at
  // a zero byte.
  const std::string digest = bytes({0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80,
                                    0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E});
  KvChestFileInfo fileInfo;
  fileInfo.set_path("/f");
  fileInfo.set_uid(501);
  fileInfo.set_gid(20);
  fileInfo.set_mode(0100644);
  fileInfo.set_atime(1);
  fileInfo.set_mtime(2);
  fileInfo.set_ctime(3);
  // 2^32 lies just past the 32-bit range; the expected varint uses the same value, so a size field
  // narrower than 64 bits would fail this row.
  fileInfo.set_size(1ull << 32);
  fileInfo.set_md5(digest);
  const WireBuilder fileInfoWire = WireBuilder()
                                       .bytes(1, "/f")
                                       .varint(2, 501)
                                       .varint(3, 20)
                                       .varint(4, 0100644)
                                       .varint(5, 1)
                                       .varint(6, 2)
                                       .varint(7, 3)
                                       .varint(8, 1ull << 32)
                                       .bytes(9, digest);

  KvChestRecord record;
  record.set_id(7);
  record.set_insertion_time(1700000000);
  record.set_virus_name("EICAR");
  record.set_comment("from scan");
  *record.mutable_file_info() = fileInfo;
  // The record's expected wire embeds the file-attribute wire as field 5, so the record row
  // rechecks that layout once nested.
  const WireBuilder recordWire = WireBuilder()
                                     .varint(1, 7)
                                     .varint(2, 1700000000)
                                     .bytes(3, "EICAR")
                                     .bytes(4, "from scan")
                                     .message(5, fileInfoWire);

  KvChestListProgress listProgress;
  *listProgress.add_records() = record;
  // The second record sets only its id, so its expected wire is the single varint(1, 8); its unset
  // file attributes are not written.
  listProgress.add_records()->set_id(8);
  KvChestListResponse listResponse;
  listResponse.set_record_count(2);
  KvChestInsertRequest insert;
  insert.set_path("a");
  // With path "a" the expected bytes are 0x0A 0x01 0x61 for field 1, then 0x50 0x01: 10 << 3 = 80
  // = 0x50 is the key for field 10 as a varint, and 1 is true.
  insert.set_keep_original(true);
  KvChestInsertRequest fullInsert;
  fullInsert.set_path("/f");
  fullInsert.set_virus_name("EICAR");
  fullInsert.set_comment("c");
  // Setting false explicitly still marks keep_original present, so it is written as varint(10, 0);
  // numbers 4 to 9 do not appear on the wire.
  fullInsert.set_keep_original(false);
  KvChestInsertReponse insertAnswer;
  insertAnswer.set_id(9);
  KvChestRemoveRequest remove;
  remove.set_id(9);
  KvChestRestoreRequest restore;
  restore.set_id(9);
  restore.set_path("/back");
  restore.set_keep_original(true);
  restore.set_rewrite_target(true);

  runAll({
      writes("file attributes, digest as raw bytes", fileInfo, fileInfoWire.str()),
      writes("record", record, recordWire.str()),
      writes("list progress, records in order", listProgress,
             WireBuilder().message(1, recordWire).message(1, WireBuilder().varint(1, 8)).str()),
      writes("list progress without records", KvChestListProgress(), ""),
      writes("list response", listResponse, WireBuilder().varint(1, 2).str()),
      writes("insert a, keeping the original", insert, bytes({0x0A, 0x01, 0x61, 0x50, 0x01})),
      writes("insert with every field", fullInsert,
             WireBuilder().bytes(1, "/f").bytes(2, "EICAR").bytes(3, "c").varint(10, 0).str()),
      writes("insert answer", insertAnswer, WireBuilder().varint(1, 9).str()),
      writes("remove", remove, WireBuilder().varint(1, 9).str()),
      writes("restore", restore,
             WireBuilder().varint(1, 9).bytes(2, "/back").varint(10, 1).varint(11, 1).str()),
  });
  // Pins the generated type name exactly as it is spelled; the envelope test in MsgSchemaTest
  // expects the same spelling for the carried insert answer.
  EXPECT_EQ(insertAnswer.GetTypeName(), "KvChestInsertReponse");
  // An unset rewrite_target reads as false.
  EXPECT_FALSE(KvChestRestoreRequest().rewrite_target());
}

// Each row gives input with an undefined number placed before a defined one, and expected bytes
// with the defined field first and the undefined one after it; the file-attributes row also shows
// that an empty digest, once set, is still written.
TEST(ChestSchemaTest, UndefinedNumbersAreKeptAsUnknownFields) {
  runAll({
      keepsUndefined<KvChestInsertRequest>("insert number 4",
                                           WireBuilder().bytes(4, "x").bytes(1, "p").str(),
                                           WireBuilder().bytes(1, "p").bytes(4, "x").str()),
      keepsUndefined<KvChestRestoreRequest>("restore number 9",
                                            WireBuilder().varint(9, 1).varint(11, 0).str(),
                                            WireBuilder().varint(11, 0).varint(9, 1).str()),
      keepsUndefined<KvChestFileInfo>("file attributes number 10",
                                      WireBuilder().fixed64(10, 5).bytes(9, "").str(),
                                      WireBuilder().bytes(9, "").fixed64(10, 5).str()),
  });
}

}  // namespace
}  // namespace shared_service_test
