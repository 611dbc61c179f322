/*
 * Checks the file submission request. Every field goes to its own number and is written in
 * increasing field order. The kind field is written whenever it is set, even to its default, and
 * is absent and unwritten otherwise. The second test limits the kind enum to 1 and 2; any other
 * number is kept as an unknown field and written after the known email field.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "submit.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::absentReads;
using schemas::testing::admitsExactly;
using schemas::testing::keepsRejected;
using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;
using R = KvSubmitFileRequest;

TEST(SubmitSchemaTest, RequestWritesEveryFieldAndOmitsAnUnsetKind) {
  R request;
  request.set_chest_id(12);
  request.set_filepath("/tmp/sample");
  request.set_type(KV_SUBMIT_TYPE_2);
  request.set_email("user@example.com");
  request.set_description("false positive");
  request.set_program_name("Tool");
  request.set_program_publisher("Maker");
  request.set_program_version("1.0");
  request.set_program_trusted(true);

  R kindAtDefault;
  // Kind 1 is what the field reads when absent, yet setting it explicitly still puts field 10 on
  // the wire.
  kindAtDefault.set_type(KV_SUBMIT_TYPE_1);

  runAll({
      writes("every field", request,
             WireBuilder()
                 .varint(1, 12)
                 .bytes(2, "/tmp/sample")
                 .varint(10, 2)
                 .bytes(11, "user@example.com")
                 .bytes(12, "false positive")
                 .bytes(21, "Tool")
                 .bytes(22, "Maker")
                 .bytes(23, "1.0")
                 .varint(24, 1)
                 .str()),
      writes("kind set to its default", kindAtDefault, WireBuilder().varint(10, 1).str()),
      absentReads<R, KvSubmitType>("kind", &R::has_type, &R::type, KV_SUBMIT_TYPE_1,
                                   [](R& r) { r.set_type(KV_SUBMIT_TYPE_2); }),
  });
}

TEST(SubmitSchemaTest, KindAdmitsOneAndTwoOnly) {
  runAll({
      admitsExactly("KvSubmitType", KvSubmitType_IsValid, {1, 2}),
      keepsRejected("kind", &R::has_type, &R::type, KV_SUBMIT_TYPE_1, 10, {0, 3, -1},
                    WireBuilder().bytes(11, "e")),
  });
}

}  // namespace
}  // namespace shared_service_test
