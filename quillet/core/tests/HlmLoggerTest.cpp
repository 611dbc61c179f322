#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/runtime/Errno.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/core/HlmLogger.h"

using namespace std::chrono_literals;
using platform::LogLevel;
using quillet::HlmLogger;

namespace {

constexpr const char* kGroup = "3WQ9PLM2XC.group.com.korvel.osx.halcyra";

// The file's contents; empty when there is none, or something else stands there (a
// FIFO would be waited on).
std::string readAll(const std::string& path) {
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return "";
  return platform::readFile(path).value_or("");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HlmLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }

  std::unique_ptr<HlmLogger> makeLogger(LogLevel level = LogLevel::Info,
                                        std::uint64_t maxLogSize = 10 * 1024 * 1024) {
    return std::make_unique<HlmLogger>(kGroup, level, maxLogSize, clock_, &console_);
  }

  // The origin and seconds that every line of this process starts with at virtual time.
  std::string origin(std::int64_t seconds = 1'700'000'000) const {
    return std::string(program_invocation_short_name) + " (" + std::to_string(::getpid()) + ")\t" +
           std::to_string(seconds) + "\t";
  }

  // Replaces `path` with a file of `bytes` bytes.
  static void fill(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }

  platform::testing::TemporaryRoot root_{
      platform::testing::TemporaryRoot::Options{.withHome = true}};
  platform::testing::ScopedEnvironment zone_{"TZ", "UTC"};
  const std::string container_ = root_.home() + "/Library/Group Containers/" + kGroup;
  const std::string current_ = container_ + "/application.log";
  const std::string previous_ = container_ + "/application1.log";
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::ostringstream console_;
  platform::LogCapture syslog_;
};

TEST_F(HlmLoggerTest, WritesTheStartLineAndMessagesInTheLineFormat) {
  auto logger = makeLogger();
  logger->info("Pinging service");
  logger->log(LogLevel::Unconditional, "Failed to send KoAccount to service: closed");
  logger->error("Key-value store initialization failed");

  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  EXPECT_EQ(readAll(current_),
            origin() + time + ": === Starting ===\n" +                                 //
                origin() + time + ": Info: Pinging service\n" +                        //
                origin() + time + ": Failed to send KoAccount to service: closed\n" +  //
                origin() + time + ": Error: Key-value store initialization failed\n");
  // Up to info the echo goes to the console, above it to the system log.
  EXPECT_EQ(console_.str(), time + ": Info: Pinging service\n");
  EXPECT_EQ(syslog_.lines(),
            (std::vector<std::string>{
                time + ": === Starting ===", time + ": Failed to send KoAccount to service: closed",
                time + ": Error: Key-value store initialization failed"}));
}

TEST_F(HlmLoggerTest, MessagesBelowTheLevelLeaveNoTrace) {
  auto info = makeLogger(LogLevel::Info);
  info->debug("Decision interval:300");
  info->verbose("noise");
  EXPECT_EQ(linesOf(readAll(current_)).size(), 1u);
  EXPECT_EQ(console_.str(), "");

  auto debug = makeLogger(LogLevel::Debug);
  debug->debug("Decision interval:300");
  EXPECT_NE(readAll(current_).find("Debug: Decision interval:300"), std::string::npos);
}

TEST_F(HlmLoggerTest, FolderAndFileAreThisUsersOnly) {
  std::filesystem::create_directories(container_);
  ::chmod(container_.c_str(), 0755);
  auto logger = makeLogger();
  struct stat info {};
  ASSERT_EQ(::stat(container_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(current_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(logger->logFilePath(), current_);
  EXPECT_EQ(logger->logFilePreviousPath(), previous_);
}

TEST_F(HlmLoggerTest, ControlCharactersFromOutsideCannotMakeALineOfTheirOwn) {
  auto logger = makeLogger();
  // A network name that tries to forge a line of its own.
  const std::string forged = "Cafe\n" + origin() + "November 14, 2023 at 10:13:20 PM UTC: Info: x";
  logger->info("Wi-Fi tracker - connected to unsecured Wi-Fis: [\"" + forged + "\"]");
  logger->error(std::string("bell\a, tab\t, return\r, escape\x1b[2J, delete\x7f, nul") +
                std::string(1, '\0') + " end");
  // Line ends, terminal controls and direction overrides beyond ASCII, bytes that are no
  // UTF-8, and the backslash that would make the escapes ambiguous.
  logger->info(
      "next\xc2\x85line\xe2\x80\xa8"
      "csi\xc2\x9b"
      "2J\xe2\x80\xaegnp.exe\xff\\x00");
  const auto lines = linesOf(readAll(current_));
  ASSERT_EQ(lines.size(), 4u);
  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  EXPECT_EQ(lines[1], origin() + time +
                          ": Info: Wi-Fi tracker - connected to unsecured Wi-Fis: [\"Cafe\\n" +
                          program_invocation_short_name + " (" + std::to_string(::getpid()) +
                          ")\\t1700000000\\t" + time + ": Info: x\"]");
  EXPECT_EQ(lines[2], origin() + time +
                          ": Error: bell\\x07, tab\\t, return\\r, escape\\x1b[2J, "
                          "delete\\x7f, nul\\x00 end");
  EXPECT_EQ(lines[3], origin() + time +
                          ": Info: next\\u0085line\\u2028csi\\u009b2J\\u202egnp.exe\\xff\\\\x00");
  // The echoes carry the same escaped text.
  const auto echoes = linesOf(console_.str());
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[1], lines[3].substr(origin().size()));
  EXPECT_EQ(syslog_.lines().back(), lines[2].substr(origin().size()));
}

// Standard error is unbuffered: every write reaches whoever reads it as it is, and
// another thread's output may come between two writes.
TEST_F(HlmLoggerTest, EachEchoedLineReachesStandardErrorInOneWrite) {
  // A socket that keeps each write apart stands in for standard error.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const platform::UniqueFd reader(pair[0]);
  const platform::UniqueFd writer(pair[1]);
  {
    const platform::UniqueFd saved(::dup(STDERR_FILENO));
    ASSERT_TRUE(saved.valid());
    ASSERT_EQ(::dup2(writer.get(), STDERR_FILENO), STDERR_FILENO);
    {
      HlmLogger logger(kGroup, LogLevel::Info, 10 * 1024 * 1024, clock_, &std::cerr);
      logger.info("Adding 10 service tasks");
      logger.info("Menu bar:");
    }
    ASSERT_EQ(::dup2(saved.get(), STDERR_FILENO), STDERR_FILENO);
  }
  std::vector<std::string> writes;
  char buffer[4096];
  for (ssize_t count; (count = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    writes.emplace_back(buffer, static_cast<std::size_t>(count));
  }
  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  EXPECT_EQ(writes, (std::vector<std::string>{time + ": Info: Adding 10 service tasks\n",
                                              time + ": Info: Menu bar:\n"}));
}

TEST_F(HlmLoggerTest, RotatesOnlyWhenTheFileIsLargerThanTheLimit) {
  auto logger = makeLogger(LogLevel::Info, 1000);
  const std::uint64_t startLine = std::filesystem::file_size(current_);
  fill(current_, 1000);
  logger->info("at the limit");
  EXPECT_FALSE(std::filesystem::exists(previous_));

  fill(current_, 1001);
  fill(previous_, 10);
  logger->info("past the limit");
  EXPECT_EQ(std::filesystem::file_size(previous_), 1001u);  // the old current, the older gone
  const auto lines = linesOf(readAll(current_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Info: past the limit"), std::string::npos);
  EXPECT_GT(startLine, 0u);
}

TEST_F(HlmLoggerTest, RotatesWhenTheFileIsMoreThanADayOld) {
  auto logger = makeLogger();
  clock_->advance(86'400s);
  logger->info("exactly a day");
  EXPECT_FALSE(std::filesystem::exists(previous_));
  clock_->advance(1s);
  logger->info("a day and a second");
  EXPECT_EQ(linesOf(readAll(previous_)).size(), 2u);
  EXPECT_EQ(linesOf(readAll(current_)).size(), 1u);

  // The rotation restarts the day.
  clock_->advance(86'400s);
  logger->info("a day after the rotation");
  EXPECT_EQ(linesOf(readAll(current_)).size(), 2u);
}

TEST_F(HlmLoggerTest, StartUpDeletesFilesOverTwiceTheLimitAndRotatesLargeOnes) {
  std::filesystem::create_directories(container_);
  fill(current_, 1500);
  fill(previous_, 2001);
  makeLogger(LogLevel::Info, 1000);
  // The previous file was deleted; the start line rotated the 1500-byte current file.
  EXPECT_EQ(std::filesystem::file_size(previous_), 1500u);
  EXPECT_EQ(linesOf(readAll(current_)).size(), 1u);

  fill(current_, 2001);
  fill(previous_, 2000);
  makeLogger(LogLevel::Info, 1000);
  EXPECT_EQ(std::filesystem::file_size(previous_), 2000u);
  EXPECT_EQ(linesOf(readAll(current_)).size(), 1u);
}

// While alive, a limit on this process: its `resource` is held to `value`.
class ScopedLimit {
 public:
  ScopedLimit(int resource, rlim_t value) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = value;
    EXPECT_EQ(::setrlimit(resource_, &limited), 0);
  }
  ~ScopedLimit() { ::setrlimit(resource_, &saved_); }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  const int resource_;
  rlimit saved_{};
};

// While alive, `signal` is ignored, so the call that raises it fails instead.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(signal_, &ignore, &saved_), 0);
  }
  ~IgnoredSignal() { ::sigaction(signal_, &saved_, nullptr); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  const int signal_;
  struct sigaction saved_ {};
};

// A line that cannot be appended is lost, never the log: both files stay as they were,
// and the next line is written after them, on a line of its own.
TEST_F(HlmLoggerTest, AFailedAppendDropsOnlyItsLine) {
  // A file grown past its size limit fails a write with EFBIG, as a full disk fails it
  // with ENOSPC: after the bytes that still fit.
  const IgnoredSignal fileTooLarge(SIGXFSZ);

  struct Case {
    const char* name;
    int resource;
    // The bytes the disk still takes after the current file.
    rlim_t room;
  };
  const Case cases[] = {
      {"the disk full after part of the line", RLIMIT_FSIZE, 10},
      {"the disk full before the line", RLIMIT_FSIZE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(container_);
    auto logger = makeLogger();
    logger->info("before");
    fill(previous_, 10);
    const std::string written = readAll(current_);
    {
      const ScopedLimit limit(c.resource, written.size() + c.room);
      logger->info("lost");
    }
    EXPECT_EQ(readAll(previous_), std::string(10, 'x'));
    const std::string after = readAll(current_);
    EXPECT_EQ(after.substr(0, written.size()), written);
    EXPECT_EQ(after.size(), written.size() + c.room) << "what fitted of the line";

    logger->info("kept");
    const auto lines = linesOf(readAll(current_));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), linesOf(written).front());
    EXPECT_NE(lines.back().find("Info: kept"), std::string::npos);
    EXPECT_EQ(lines.back().rfind(origin(), 0), 0u) << "the line starts a line of its own";
    EXPECT_EQ(lines.size(), linesOf(written).size() + (after == written ? 1u : 2u));
    EXPECT_EQ(readAll(previous_), std::string(10, 'x'));
  }
}

// Lines that find no descriptor to open the file with wait for the first line that finds
// one, and go before it in the order they were written; past a bound only their number
// is said.
TEST_F(HlmLoggerTest, LinesThatFindNoDescriptorAreWrittenWithTheFirstOneThatDoes) {
  struct Case {
    const char* name;
    int lines;
    int written;  // of the lines, the first ones
  };
  const Case cases[] = {
      {"one line", 1, 1},
      {"more than are held", 103, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(container_);
    auto logger = makeLogger();
    logger->info("before");
    const std::string written = readAll(current_);
    {
      const ScopedLimit limit(RLIMIT_NOFILE, 0);
      for (int i = 0; i < c.lines; ++i) logger->info("held " + std::to_string(i));
    }
    EXPECT_EQ(readAll(current_), written);
    logger->info("kept");

    const auto lines = linesOf(readAll(current_));
    std::vector<std::string> expected = linesOf(written);
    for (int i = 0; i < c.written; ++i) {
      expected.push_back(origin() + "November 14, 2023 at 10:13:20 PM UTC: Info: held " +
                         std::to_string(i));
    }
    if (c.written < c.lines) {
      expected.push_back(origin() + "November 14, 2023 at 10:13:20 PM UTC: Error: " +
                         std::to_string(c.lines - c.written) +
                         " more line(s) could not be written");
    }
    expected.push_back(origin() + "November 14, 2023 at 10:13:20 PM UTC: Info: kept");
    EXPECT_EQ(lines, expected);
    logger->info("once");
    EXPECT_EQ(linesOf(readAll(current_)).size(), expected.size() + 1) << "written once";
  }
}

// Runs `work` on another thread, so that a call that blocks fails the test rather than
// hanging it: both ends opened on the FIFO at `fifo` release a reader or a writer waiting
// there, and with the FIFO gone nothing waits on it again.
void promptly(const std::function<void()>& work, const std::string& fifo) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(30s) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "blocked on " << fifo;
  const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ::unlink(fifo.c_str());
  done.get();
}

// Anything but a regular file in the file's place fails every line: it is kept aside
// with what it holds, and the next line starts the file again, after a first line that
// says where it went; the previous file stays. Nothing there is waited on, written to,
// rotated or removed, at the start or later, whatever a link there leads to.
TEST_F(HlmLoggerTest, SomethingElseInTheFilesPlaceIsKeptAsideForTheNextLine) {
  namespace fs = std::filesystem;
  platform::UniqueFd reader;
  struct Case {
    std::string name;
    std::function<void(const std::string& current)> plant;
    // Whether what was planted stands at `kept`, whole.
    std::function<bool(const std::string& kept)> isKept;
  };
  constexpr std::uint64_t kLimit = 1000;
  const std::string elsewhere = container_ + "/elsewhere.log";
  const auto isFifo = [](const std::string& kept) { return fs::is_fifo(kept); };
  // A link to a file that a size check following it would rotate, or remove at the start.
  const auto linkToFileOf = [&](const char* name, std::size_t bytes) {
    return Case{name,
                [&elsewhere, bytes](const std::string& current) {
                  fill(elsewhere, bytes);
                  fs::create_symlink(elsewhere, current);
                },
                [&elsewhere, bytes](const std::string& kept) {
                  return fs::is_symlink(kept) && fs::read_symlink(kept) == elsewhere &&
                         readAll(elsewhere) == std::string(bytes, 'x');
                }};
  };
  const Case cases[] = {
      {"an empty folder", [](const std::string& current) { fs::create_directory(current); },
       [](const std::string& kept) { return fs::is_directory(kept) && fs::is_empty(kept); }},
      {"a folder with files",
       [](const std::string& current) {
         fs::create_directories(current + "/inner");
         std::ofstream(current + "/inner/file") << "x";
       },
       [](const std::string& kept) { return readAll(kept + "/inner/file") == "x"; }},
      {"a link to nothing",
       [&elsewhere](const std::string& current) { fs::create_symlink(elsewhere, current); },
       [&elsewhere](const std::string& kept) {
         return fs::is_symlink(kept) && fs::read_symlink(kept) == elsewhere &&
                !fs::exists(elsewhere);
       }},
      linkToFileOf("a link to a file past the size limit", kLimit + 1),
      linkToFileOf("a link to a file past twice the size limit", 2 * kLimit + 1),
      {"a FIFO", [](const std::string& current) { ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0); },
       isFifo},
      {"a FIFO that someone reads",
       [&reader](const std::string& current) {
         ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0);
         reader = platform::UniqueFd(::open(current.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
       },
       isFifo},
  };
  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  const std::string kept = current_ + " is no file to log to; it is kept as " + current_ + ".kept";
  for (const Case& c : cases) {
    for (const bool atStart : {false, true}) {
      SCOPED_TRACE(c.name + (atStart ? " at the start" : " later"));
      std::filesystem::remove_all(container_);
      std::unique_ptr<HlmLogger> logger;
      if (!atStart) logger = makeLogger(LogLevel::Info, kLimit);
      std::filesystem::create_directories(container_);
      fill(previous_, 10);
      std::filesystem::remove(current_);
      c.plant(current_);
      syslog_.clear();
      ::testing::internal::CaptureStderr();
      promptly(
          [&] {
            // At the start, the start line is the one lost.
            if (atStart) {
              logger = makeLogger(LogLevel::Info, kLimit);
            } else {
              logger->info("lost");
            }
            logger->info("kept");
          },
          current_);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), time + ": Error: " + kept + "\n");
      EXPECT_TRUE(syslog_.contains(kept));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current_)));
      EXPECT_EQ(readAll(current_), origin() + time + ": Error: " + kept + "\n" +  //
                                       origin() + time + ": Info: kept\n");
      EXPECT_TRUE(c.isKept(current_ + ".kept"));
      EXPECT_EQ(readAll(previous_), std::string(10, 'x'));
      if (reader) {
        char got = 0;
        EXPECT_LE(::read(reader.get(), &got, 1), 0) << "nothing reaches the reader";
        reader.reset();
      }
    }
  }
}

TEST_F(HlmLoggerTest, AnEarlierKeptCopyIsNeverReplaced) {
  const auto logger = makeLogger();
  std::filesystem::remove(current_);
  std::ofstream(current_ + ".kept") << "earlier";
  std::filesystem::create_directories(current_ + "/inner");
  logger->info("lost");
  logger->info("kept");
  EXPECT_EQ(readAll(current_ + ".kept"), "earlier");
  EXPECT_TRUE(std::filesystem::is_directory(current_ + ".kept.2/inner"));
  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  EXPECT_EQ(readAll(current_), origin() + time + ": Error: " + current_ +
                                   " is no file to log to; it is kept as " + current_ +
                                   ".kept.2\n" + origin() + time + ": Info: kept\n");
}

// With every kept name taken, what stands in the file's place stays and lines are lost:
// that is said once on standard error and in the system log, not for every line, and
// said again only once lines were written in between.
TEST_F(HlmLoggerTest, LinesLostForWantOfAKeptNameAreSaidOnce) {
  const auto logger = makeLogger();
  std::filesystem::remove(current_);
  std::ofstream(current_ + ".kept") << 1;
  for (int i = 2; i <= 100; ++i) std::ofstream(current_ + ".kept." + std::to_string(i)) << i;
  const std::string time = "November 14, 2023 at 10:13:20 PM UTC";
  const std::string lost =
      current_ + " is no file to log to and cannot be kept aside; lines are lost";
  for (const char* outage : {"first", "second"}) {
    SCOPED_TRACE(outage);
    syslog_.clear();
    std::filesystem::create_directory(current_);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) logger->info("lost");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), time + ": Error: " + lost + "\n");
    EXPECT_EQ(syslog_.lines(), std::vector<std::string>{lost});
    EXPECT_TRUE(std::filesystem::is_empty(current_));
    EXPECT_EQ(readAll(current_ + ".kept"), "1");
    EXPECT_EQ(readAll(current_ + ".kept.100"), "100");
    EXPECT_FALSE(std::filesystem::exists(current_ + ".kept.101"));

    std::filesystem::remove(current_);
    logger->info("written");
    EXPECT_EQ(readAll(current_), origin() + time + ": Info: written\n");
    std::filesystem::remove(current_);
  }
}

TEST_F(HlmLoggerTest, InvalidGroupHasNoFileButStillEchoes) {
  HlmLogger logger("../escape", LogLevel::Info, 1000, clock_, &console_);
  logger.info("console only");
  EXPECT_FALSE(logger.logFilePath());
  EXPECT_TRUE(syslog_.contains("Failed to obtain log file URL"));
  EXPECT_NE(console_.str().find("Info: console only"), std::string::npos);
  EXPECT_EQ(logger.tailWithStartTime(0, 100), "");
  EXPECT_FALSE(std::filesystem::exists(root_.home() + "/Library"));
}

TEST_F(HlmLoggerTest, TailTakesThePreviousFileWhenTheCurrentHasTooFewLines) {
  std::filesystem::create_directories(container_);
  std::string older, newer;
  for (int i = 0; i < 20; ++i) older += "old " + std::to_string(i) + "\n";
  for (int i = 0; i < 9; ++i) newer += "new " + std::to_string(i) + "\n";
  auto logger = makeLogger();  // its start line makes ten current lines
  std::ofstream(previous_) << older;
  std::ofstream(current_, std::ios::app) << newer;
  const std::string current = readAll(current_);

  const auto tail = linesOf(logger->tailWithStartTime(0, 15));
  ASSERT_EQ(tail.size(), 15u);
  EXPECT_EQ(tail[0], "old 15");
  EXPECT_EQ(tail[4], "old 19");
  EXPECT_EQ(tail[14], "new 8");

  EXPECT_EQ(logger->tailWithStartTime(0, INT32_MAX), older + current);
  EXPECT_EQ(logger->tailWithStartTime(0, 5), "new 4\nnew 5\nnew 6\nnew 7\nnew 8\n");
  EXPECT_EQ(logger->tailWithStartTime(0, 0), "");

  std::filesystem::remove(current_);
  std::filesystem::remove(previous_);
  EXPECT_EQ(logger->tailWithStartTime(0, 15), "");
}

TEST_F(HlmLoggerTest, PositiveStartTimeKeepsMessagesFromThatSecondOn) {
  auto logger = makeLogger();
  clock_->advance(10s);
  logger->info("before");
  clock_->advance(10s);
  logger->info("after");
  // A line without origin and seconds, as an earlier version wrote for a message of
  // several lines, belongs to the message before it.
  std::ofstream(current_, std::ios::app) << "continued too\n";
  const auto tail = linesOf(logger->tailWithStartTime(1'700'000'015.5, 15));
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_NE(tail[0].find("Info: after"), std::string::npos);
  EXPECT_EQ(tail[1], "continued too");
  EXPECT_EQ(linesOf(logger->tailWithStartTime(1'700'000'010, 15)).size(), 3u);
}

}  // namespace
