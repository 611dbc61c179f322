/*
 * Exercises Logger level filtering, caller capture and the process-wide logger through
 * RecordingLogger, which keeps each accepted line with its level, message and calling function.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Logger.h"
#include "platform/runtime/RecordingLogger.h"

using platform::LogLevel;

namespace {

// With an Info threshold the debug line is dropped and the Unconditional line is kept, giving
// three lines; the recorded function is the caller's, here the gtest TestBody.
TEST(LoggerTest, LevelFamiliesEndInWriteWithTheCallersFunction) {
  platform::RecordingLogger logger(LogLevel::Info);
  logger.debug("dropped");
  logger.info("Received sleep note");
  logger.error("Failed to register reachability callback");
  logger.log(LogLevel::Unconditional, "=== Starting ===");
  const auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[1].message, "Failed to register reachability callback");
  EXPECT_NE(lines[1].function.find("TestBody"), std::string::npos);
  EXPECT_EQ(lines[2].level, LogLevel::Unconditional);
}

TEST(LoggerTest, ExecRunsTheBlockOnlyAtOrAboveTheLevel) {
  platform::RecordingLogger logger(LogLevel::Info);
  int runs = 0;
  // Only levels at or above Info run the block: Debug is skipped, Info and Severe run, so runs
  // ends at 2.
  logger.exec(LogLevel::Debug, [&] { ++runs; });
  logger.exec(LogLevel::Info, [&] { ++runs; });
  logger.exec(LogLevel::Severe, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(LoggerTest, GlobalLoggerDropsLinesUntilOneIsInstalled) {
  const auto initial = platform::Logger::global();
  ASSERT_TRUE(initial);
  initial->error("goes nowhere");

  const auto recorder = std::make_shared<platform::RecordingLogger>();
  platform::Logger::setGlobal(recorder);
  platform::Logger::global()->warning("recorded");
  EXPECT_EQ(recorder->messages(), std::vector<std::string>{"recorded"});

  // Passing nullptr puts back a logger that is non-null and not the recorder.
  platform::Logger::setGlobal(nullptr);
  EXPECT_NE(platform::Logger::global(), recorder);
  EXPECT_TRUE(platform::Logger::global());
}

TEST(LoggerTest, LevelNamesAreFixedAndTheUnconditionalLevelHasNone) {
  EXPECT_EQ(platform::logLevelName(LogLevel::Debug), "Debug");
  EXPECT_EQ(platform::logLevelName(LogLevel::Info), "Info");
  EXPECT_EQ(platform::logLevelName(LogLevel::Severe), "Severe");
  EXPECT_EQ(platform::logLevelName(LogLevel::Unconditional), "");
}

}  // namespace
