/*
 * Tests MainAppDoubleInput's line splitting over a pipe. Each waitAndRead(0ms) takes one read of
 * what the pipe holds. nextLine() hands out every whole line completed so far, without its line
 * end, and returns nothing once they run out. A trailing partial line is kept until a later read
 * completes it. At end of file the partial line is handed out as it stands, and ended() turns
 * true.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"
#include "quillet/xpc/tests/support/MainAppDoubleInput.h"

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a close-on-exec pipe; destroying it closes both.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = platform::UniqueFd(ends[0]);
    write = platform::UniqueFd(ends[1]);
  }
  platform::UniqueFd read;
  platform::UniqueFd write;
};

// Every line the input holds now.
std::vector<std::string> takeLines(MainAppDoubleInput& input) {
  std::vector<std::string> lines;
  while (auto line = input.nextLine()) lines.push_back(*line);
  return lines;
}

TEST(MainAppDoubleInputTest, OneReadHandsOutEveryWholeLineItBroughtAndKeepsThePartialOne) {
  struct Write {
    const char* bytes;
    // What the one read that follows the write makes available.
    std::vector<std::string> lines;
  };
  // Traced: "sleep" completes nothing; " 3\nwait ipI" completes "sleep 3" and keeps "wait ipI";
  // "nfo:\n\n" completes "wait ipInfo:" and then an empty line.
  const Write writes[] = {
      {"echo one\nipInfo:\nvpnGlobalStatus:\n", {"echo one", "ipInfo:", "vpnGlobalStatus:"}},
      {"sleep", {}},
      {" 3\nwait ipI", {"sleep 3"}},
      {"nfo:\n\n", {"wait ipInfo:", ""}},
  };
  Pipe pipe;
  MainAppDoubleInput input(pipe.read.get());
  for (const Write& write : writes) {
    SCOPED_TRACE(write.bytes);
    // writeAll's result is checked to be false, so false means the write succeeded.
    ASSERT_FALSE(platform::writeAll(pipe.write.get(), write.bytes));
    input.waitAndRead(0ms);
    EXPECT_EQ(takeLines(input), write.lines);
    EXPECT_FALSE(input.ended());
  }
}

TEST(MainAppDoubleInputTest, EndOfInputHandsOutALastLineWithoutItsLineEnd) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"prepareForTerminate:", {"prepareForTerminate:"}},
      {"echo bye\nprepareForTerminate:", {"echo bye", "prepareForTerminate:"}},
      {"echo bye\n", {"echo bye"}},
      {"", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.bytes);
    Pipe pipe;
    MainAppDoubleInput input(pipe.read.get());
    ASSERT_FALSE(platform::writeAll(pipe.write.get(), test.bytes));
    // Closing the write end lets the second read see end of file.
    pipe.write.reset();
    std::vector<std::string> lines;
    // The bytes, then the end of file.
    for (int reads = 0; reads < 2; ++reads) {
      input.waitAndRead(0ms);
      for (auto& line : takeLines(input)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, test.lines);
    // Even empty input ends, with no line handed out.
    EXPECT_TRUE(input.ended());
  }
}

}  // namespace
}  // namespace quillet::testing
