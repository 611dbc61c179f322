/*
 * Tests that a ConnectionStatusFlag takes the connection's current status as soon as it starts to
 * follow it, then tracks each later change with only status 2 reading as connected. It also checks
 * that a change made after the flag is destroyed still runs through.
 */
#include <gtest/gtest.h>

#include "quillet/app/ConnectionStatusFlag.h"
#include "quillet/testing/FakeNetworkConnection.h"

namespace quillet {
namespace {

// Only the connected status counts; connecting and disconnecting do not.
TEST(ConnectionStatusFlagTest, FollowsTheServiceStatusFromItsCurrentValueOn) {
  testing::FakeNetworkConnection connection;
  connection.status().setValue(2);
  const auto flag = std::make_shared<ConnectionStatusFlag>();
  flag->follow(connection);
  EXPECT_TRUE(flag->connected());

  const struct {
    std::int32_t status;
    bool connected;
  } steps[] = {{3, false}, {0, false}, {1, false}, {2, true}, {-1, false}};
  for (const auto& step : steps) {
    connection.status().setValue(step.status);
    EXPECT_EQ(flag->connected(), step.connected) << step.status;
  }
}

TEST(ConnectionStatusFlagTest, AFlagThatIsGoneIsNotTouched) {
  testing::FakeNetworkConnection connection;
  // The shared pointer is released at the end of this statement, so no flag is alive when the
  // status changes on the next line.
  std::make_shared<ConnectionStatusFlag>()->follow(connection);
  connection.status().setValue(2);
  SUCCEED();
}

}  // namespace
}  // namespace quillet
