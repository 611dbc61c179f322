/*
 * Checks that compareVersions returns -1, 0 or 1, comparing runs of digits by numeric value. Each
 * case is also checked reversed, expecting the negated order.
 */
#include <gtest/gtest.h>

#include "quillet/core/VersionCompare.h"

namespace {

TEST(VersionCompareTest, DigitRunsCompareByValue) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  // For example, 10 > 9 gives 1, leading zeros are ignored ("2.01" equals "2.1"), and digit runs
  // too long for 64 bits still compare.
  const Case cases[] = {{"10.2", "9.10", 1},
                        {"10.2", "10.10", -1},
                        {"2.9", "2.10", -1},
                        {"1.0", "1.0", 0},
                        {"1.0.1", "1.0", 1},
                        {"2.01", "2.1", 0},
                        {"3b", "3a", 1},
                        {"", "1", -1},
                        {"99999999999999999999.1", "99999999999999999999.2", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(quillet::compareVersions(c.left, c.right), c.order) << c.left << " " << c.right;
    EXPECT_EQ(quillet::compareVersions(c.right, c.left), -c.order) << c.right << " " << c.left;
  }
}

}  // namespace
