/*
 * Checks how RefusalLog rate-limits its lines. The first refusal of a burst is written at once,
 * later ones are only counted, and one summary line reports the count when the interval ends on a
 * virtual clock. Counts held by a log that has been destroyed are dropped. The fixture installs a
 * recording logger as the global logger for each test and puts the previous one back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/xpc/RefusalLog.h"

namespace platform::xpc {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class RefusalLogTest : public ::testing::Test {
 protected:
  // previous_ is declared first, so it has already captured the old global logger before this body
  // replaces it.
  RefusalLogTest() { Logger::setGlobal(recorder_); }
  ~RefusalLogTest() override { Logger::setGlobal(previous_); }

  std::vector<std::string> lines() const { return recorder_->messages(); }

  // Held so the destructor can restore whatever logger was global before the test.
  const std::shared_ptr<Logger> previous_ = Logger::global();
  const std::shared_ptr<RecordingLogger> recorder_ = std::make_shared<RecordingLogger>();
  const std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  // The log shares the virtual clock, so its interval ends only when the test calls advance.
  const std::shared_ptr<RefusalLog> log_ = RefusalLog::create("Svc", clock_);
};

TEST_F(RefusalLogTest, RefusalsInARowGiveOneLineAndTheirCountWhenTheIntervalEnds) {
  log_->refused("pid 1 running '/a'");
  for (int pid = 2; pid <= 5; ++pid) log_->refused("pid " + std::to_string(pid));
  EXPECT_THAT(lines(), ElementsAre("XPC: Svc refused pid 1 running '/a'"));

  // One nanosecond short of the interval, no summary has been written yet.
  clock_->advance(RefusalLog::kInterval - 1ns);
  EXPECT_EQ(lines().size(), 1u);
  clock_->advance(1ns);
  // The four refusals for pids 2 to 5 appear as one count once the interval is reached exactly.
  EXPECT_THAT(lines(), ElementsAre("XPC: Svc refused pid 1 running '/a'",
                                   "XPC: Svc refused 4 more connections in the last 10 s"));

  // Refusals that keep coming are counted interval after interval.
  log_->refused("pid 6");
  log_->refused("pid 7");
  // After a summary, a new refusal is only counted, not written, so the line count grows by one
  // summary only.
  clock_->advance(RefusalLog::kInterval);
  EXPECT_EQ(lines().back(), "XPC: Svc refused 2 more connections in the last 10 s");
  EXPECT_EQ(lines().size(), 3u);
}

// A refusal that comes a full interval after a quiet one is written in full, and with nothing
// counted afterwards no summary follows, even three intervals on.
TEST_F(RefusalLogTest, ARefusalAfterAQuietIntervalIsLoggedAsItIs) {
  log_->refused("pid 1");
  clock_->advance(RefusalLog::kInterval);
  log_->refused("pid 2");
  clock_->advance(3 * RefusalLog::kInterval);
  EXPECT_THAT(lines(), ElementsAre("XPC: Svc refused pid 1", "XPC: Svc refused pid 2"));
}

TEST_F(RefusalLogTest, CountedRefusalsOfALogThatIsGoneAreDropped) {
  log_->refused("pid 1");
  auto other = RefusalLog::create("Other", clock_);
  other->refused("pid 2");
  other->refused("pid 3");
  // Other is destroyed while it still holds one counted refusal; no summary for it appears, and
  // the clock has no pending work left.
  other.reset();
  clock_->advance(RefusalLog::kInterval);
  EXPECT_THAT(lines(), ElementsAre("XPC: Svc refused pid 1", "XPC: Other refused pid 2"));
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

}  // namespace
}  // namespace platform::xpc
