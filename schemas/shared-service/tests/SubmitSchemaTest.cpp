#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SchemaChecks.h"
#include "submit.pb.h"

namespace shared_service_test {
namespace {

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
  std::vector<NamedCheck> checks = {admitsExactly("KvSubmitType", KvSubmitType_IsValid, {1, 2})};
  for (int64_t value : {0, 3, -1}) {
    checks.push_back(keepsRejected("kind " + std::to_string(value), &R::has_type, &R::type,
                                   KV_SUBMIT_TYPE_1,
                                   WireBuilder().signedVarint(10, value).bytes(11, "e").str(),
                                   WireBuilder().bytes(11, "e").signedVarint(10, value).str()));
  }
  runAll(checks);
}

}  // namespace
}  // namespace shared_service_test
