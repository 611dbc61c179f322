/*
 * Checks that the logging functions format printf-style and forward to the target last published,
 * with AgentLogInfo going to logInfo and AgentLog to log. A line logged while no target is
 * published is not kept for a target published later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/core/AgentLog.h"

namespace {

// Prefixes each line with its level so that a single list records both the order and the level.
class RecordingTarget final : public quillet::AgentLogTarget {
 public:
  void log(const std::string& text) override { lines.push_back("log " + text); }
  void logInfo(const std::string& text) override { lines.push_back("info " + text); }
  std::vector<std::string> lines;
};

TEST(AgentLogTest, LinesGoToThePublishedTargetAtTheirLevel) {
  auto target = std::make_shared<RecordingTarget>();
  quillet::publishAgentLogTarget(target);
  quillet::AgentLogInfo("Adding %d service task", 3);
  // glibc's printf prints a null %p as (nil).
  quillet::AgentLog("Notification error for %p, pid %d [%s]", static_cast<void*>(nullptr), 42,
                    "closed");
  // Unpublished so that the global target does not outlive this test's recorder.
  quillet::publishAgentLogTarget(nullptr);
  EXPECT_EQ(target->lines,
            (std::vector<std::string>{"info Adding 3 service task",
                                      "log Notification error for (nil), pid 42 [closed]"}));
}

TEST(AgentLogTest, LinesBeforeATargetIsPublishedAreDropped) {
  // Clears any target another test left behind, so this line has nowhere to go.
  quillet::publishAgentLogTarget(nullptr);
  quillet::AgentLog("Failed to get dynamic store reference");
  auto target = std::make_shared<RecordingTarget>();
  quillet::publishAgentLogTarget(target);
  quillet::publishAgentLogTarget(nullptr);
  EXPECT_TRUE(target->lines.empty());
}

}  // namespace
