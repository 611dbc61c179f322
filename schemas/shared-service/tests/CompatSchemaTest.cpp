/*
 * Checks the compatibility report and the two messages that carry it: issues repeat under field 1
 * in the order they were added, and the report sits under field 1 of both the check response and
 * the alert.
 */
#include <gtest/gtest.h>

#include "compat.pb.h"
#include "schemas/testing/LiteMessages.h"

namespace shared_service_test {
namespace {

using schemas::testing::runAll;
using schemas::testing::WireBuilder;
using schemas::testing::writes;

TEST(CompatSchemaTest, EveryMessageWritesEveryFieldWithIssuesInOrder) {
  KvCompatReport report;
  report.add_issues()->set_product_name("Other Product");
  // An issue with no fields is still written as a key with zero length, keeping its place between
  // the other two.
  report.add_issues();
  report.add_issues()->set_product_name("Third");
  const WireBuilder reportWire = WireBuilder()
                                     .message(1, WireBuilder().bytes(1, "Other Product"))
                                     .message(1, WireBuilder())
                                     .message(1, WireBuilder().bytes(1, "Third"));
  KvCompatCheckResponse response;
  *response.mutable_report() = report;
  KvCompatAlertNotification alert;
  *alert.mutable_report() = report;

  runAll({
      writes("issue", report.issues(0), WireBuilder().bytes(1, "Other Product").str()),
      writes("report", report, reportWire.str()),
      writes("check response", response, WireBuilder().message(1, reportWire).str()),
      writes("alert", alert, WireBuilder().message(1, reportWire).str()),
      writes("alert without a report", KvCompatAlertNotification(), ""),
  });
}

}  // namespace
}  // namespace shared_service_test
