/*
 * Checks both status predicates for each raw value from 0 to 6: values 0 to 2 are idle, 3 and 5
 * are connecting, and 4 and 6 are neither.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quillet/contracts/VpnManagerStatus.h"

using quillet::VpnManagerStatus;

namespace {

TEST(VpnManagerStatusTest, IdleAndConnectingFollowTheRawValues) {
  struct Case {
    std::int64_t raw;
    bool idle;
    bool connecting;
  };
  const std::vector<Case> cases = {
      {0, true, false},  {1, true, false}, {2, true, false},  {3, false, true},
      {4, false, false}, {5, false, true}, {6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto status = static_cast<VpnManagerStatus>(c.raw);
    EXPECT_EQ(quillet::isIdle(status), c.idle);
    EXPECT_EQ(quillet::isConnecting(status), c.connecting);
  }
}

}  // namespace
