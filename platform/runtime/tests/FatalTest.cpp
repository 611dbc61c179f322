#include "runtime/Fatal.h"

#include <gtest/gtest.h>

#include "runtime/SysLog.h"

namespace {

TEST(FatalDeathTest, LogsTheReasonAndEndsTheProcess) {
  EXPECT_DEATH(platform::fatal("Connection select() failed [9]"),
               "Connection select\\(\\) failed \\[9\\]");
}

TEST(LogCaptureTest, InnermostCaptureRecordsFormattedLines) {
  platform::LogCapture outer;
  {
    platform::LogCapture inner;
    platform::syslogf(LOG_ERR, "GpbConnection: Received message too large:%u bytes", 67108865u);
    EXPECT_TRUE(inner.contains("GpbConnection: Received message too large:67108865 bytes"));
  }
  platform::syslogf(LOG_INFO, "Accepted new connection");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"Accepted new connection"});
}

}  // namespace
