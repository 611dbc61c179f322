/*
 * Checks that the definitions status, with a current and an available version string at fields 1
 * and 2, is written as expected. It must match both alone and nested at field 1 of each of four
 * holder messages. The test also checks that the progress message writes its log text at field 1,
 * and that a holder without a status writes nothing.
 */
#include <gtest/gtest.h>

#include "schemas/testing/LiteMessages.h"
#include "vps.pb.h"

namespace shared_service_test {
namespace {

using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(VpsSchemaTest, EveryMessageWritesEveryField) {
  KvVpsStatus status;
  status.set_current_version("260101-0");
  status.set_available_version("260102-4");
  const WireBuilder statusWire = WireBuilder().bytes(1, "260101-0").bytes(2, "260102-4");
  // Every holder is compared with this one wire, so each must nest its status under field 1.
  const std::string holder = WireBuilder().message(1, statusWire).str();

  KvVpsStatusResponse statusResponse;
  *statusResponse.mutable_status() = status;
  KvVpsUpdateProgress progress;
  progress.set_log_message("downloading");
  KvVpsUpdateResponse updateResponse;
  *updateResponse.mutable_status() = status;
  KvVpsUpdateNotification updateNotification;
  *updateNotification.mutable_status() = status;
  KvVpsUpdateAvailableNotification available;
  *available.mutable_status() = status;

  runAll({
      writes("status", status, statusWire.str()),
      writes("status response", statusResponse, holder),
      writes("update progress", progress, WireBuilder().bytes(1, "downloading").str()),
      writes("update response", updateResponse, holder),
      writes("update notification", updateNotification, holder),
      writes("update available", available, holder),
      writes("holder without a status", KvVpsUpdateResponse(), ""),
  });
}

}  // namespace
}  // namespace shared_service_test
