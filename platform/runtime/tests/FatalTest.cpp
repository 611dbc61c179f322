/*
 * Death tests for fatal and exitImmediately, plus a check of where syslogf output goes when
 * LogCapture objects are nested. fatal must log its reason and exit with EX_SOFTWARE.
 * exitImmediately must write out buffered stdio but skip atexit handlers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sysexits.h>

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/SysLog.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(FatalDeathTest, LogsTheReasonAndEndsTheProcess) {
  // The threadsafe style runs each death test in a freshly started copy of the test binary instead
  // of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The third argument is a regular expression, hence the escaped parentheses and brackets.
  EXPECT_EXIT(platform::fatal("Connection select() failed [9]"),
              ::testing::ExitedWithCode(EX_SOFTWARE), "Connection select\\(\\) failed \\[9\\]");
}

TEST(FatalDeathTest, EndsWithoutExitHandlersButWithBufferedOutputWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        std::fputs("buffered before the end", stderr);
        platform::exitImmediately(3);
      },
      ::testing::ExitedWithCode(3),
      AllOf(HasSubstr("buffered before the end"), Not(HasSubstr("exit handler ran"))));
}

TEST(LogCaptureTest, InnermostCaptureRecordsFormattedLines) {
  platform::LogCapture outer;
  {
    platform::LogCapture inner;
    platform::syslogf(LOG_ERR, "GpbConnection: Received message too large:%u bytes", 67108865u);
    EXPECT_TRUE(inner.contains("GpbConnection: Received message too large:67108865 bytes"));
  }
  platform::syslogf(LOG_INFO, "Accepted new connection");
  // The outer capture holds only the later line, because while inner existed it took the first
  // one.
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"Accepted new connection"});
}

}  // namespace
