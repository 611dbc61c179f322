/*
 * Tests that the workspace power tracker starts awake, announces and logs only real transitions
 * between sleep and wake, and stops reacting once destroyed. The fixture subscribes a recorder
 * before any test body runs, so changes_ holds every announced (new, old) pair in order, while
 * logger_ keeps the log lines that go with them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/runtime/RecordingLogger.h"
#include "quillet/session/WorkspacePowerManagement.h"

namespace quillet {
namespace {

using platform::NotificationCenter;
using ::testing::ElementsAre;
using ::testing::Pair;

class WorkspacePowerManagementTest : public ::testing::Test {
 protected:
  WorkspacePowerManagementTest() {
    // Registered while the fixture is built, so even the first posted notification is recorded.
    power_.sleeping().observe(
        [this](bool newValue, bool oldValue) { changes_.emplace_back(newValue, oldValue); });
  }

  void postSleep() { center_.post(NotificationCenter::kWorkspaceWillSleepNotification); }
  void postWake() { center_.post(NotificationCenter::kWorkspaceDidWakeNotification); }

  NotificationCenter center_;
  std::shared_ptr<platform::RecordingLogger> logger_ =
      std::make_shared<platform::RecordingLogger>();
  // Declared after center_ and logger_, so both exist when power_ is built, and power_ is
  // destroyed before center_.
  WorkspacePowerManagement power_{logger_, center_};
  std::vector<std::pair<bool, bool>> changes_;
};

TEST_F(WorkspacePowerManagementTest, AwakeUntilTheFirstSleepAndAWakeWhileAwakeIsSilent) {
  EXPECT_FALSE(power_.sleeping().value());
  postWake();
  EXPECT_FALSE(power_.sleeping().value());
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(logger_->lines().empty());
}

// Two sleeps, two wakes, then a sleep: each repeat is dropped, which leaves three changes and
// three log lines.
TEST_F(WorkspacePowerManagementTest, OnlyChangesAreAnnouncedAndLogged) {
  postSleep();
  postSleep();
  postWake();
  postWake();
  postSleep();

  EXPECT_THAT(changes_, ElementsAre(Pair(true, false), Pair(false, true), Pair(true, false)));
  EXPECT_TRUE(power_.sleeping().value());
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "Received sleep note");
  EXPECT_EQ(lines[0].function, "receiveSleepNote");
  EXPECT_EQ(lines[0].level, platform::LogLevel::Info);
  EXPECT_EQ(lines[1].message, "Received wake up note");
  EXPECT_EQ(lines[1].function, "receiveWakeNote");
  EXPECT_EQ(lines[2].message, "Received sleep note");
}

TEST(WorkspacePowerManagementLifetimeTest, StopsListeningWhenDestroyed) {
  NotificationCenter center;
  auto logger = std::make_shared<platform::RecordingLogger>();
  { WorkspacePowerManagement power(logger, center); }
  center.post(NotificationCenter::kWorkspaceWillSleepNotification);
  // An empty log shows the destroyed object no longer handles the sleep notification.
  EXPECT_TRUE(logger->lines().empty());
}

}  // namespace
}  // namespace quillet
