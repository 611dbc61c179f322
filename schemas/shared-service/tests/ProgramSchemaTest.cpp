/*
 * Checks the program status messages. A status with a variant and two partly filled versions is
 * compared against a hand-built encoding. The four wrappers that carry a status must each nest it
 * under field 1. Only the version fields that were set appear in the nested encodings, and a
 * status with nothing set writes no bytes.
 */
#include <gtest/gtest.h>

#include "program.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(ProgramSchemaTest, EveryMessageWritesEveryField) {
  KvProgramStatus status;
  status.set_variant("free");
  status.mutable_current_version()->set_major(24);
  status.mutable_current_version()->set_build("7a");
  status.mutable_available_version()->set_minor(1);
  status.mutable_available_version()->set_display_version("24.1");
  const WireBuilder statusWire = WireBuilder()
                                     .bytes(1, "free")
                                     .message(2, WireBuilder().varint(1, 24).bytes(3, "7a"))
                                     .message(3, WireBuilder().varint(2, 1).bytes(4, "24.1"));
  // Built once and shared, since the status response, update response, update notification and
  // update-available notification all expect exactly these bytes.
  const std::string holder = WireBuilder().message(1, statusWire).str();

  KvProgramStatusResponse statusResponse;
  *statusResponse.mutable_status() = status;
  KvProgramUpdateProgress progress;
  progress.set_log_message("installing");
  KvProgramUpdateResponse updateResponse;
  *updateResponse.mutable_status() = status;
  KvProgramUpdateNotification updateNotification;
  *updateNotification.mutable_status() = status;
  KvProgramUpdateAvailableNotification available;
  *available.mutable_status() = status;

  runAll({
      writes("status", status, statusWire.str()),
      writes("status response", statusResponse, holder),
      writes("update progress", progress, WireBuilder().bytes(1, "installing").str()),
      writes("update response", updateResponse, holder),
      writes("update notification", updateNotification, holder),
      writes("update available", available, holder),
      writes("status without versions", KvProgramStatus(), ""),
  });
}

}  // namespace
}  // namespace shared_service_test
