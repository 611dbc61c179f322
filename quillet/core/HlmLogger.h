#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Logger.h"

namespace quillet {

// The agent's log writer: one line per message in "application.log" in the
// application group's container, rotated to "application1.log" when the file passes
// its size limit or is a day old, and every message echoed to the console (verbose to
// info; standard error by default, so that what a program prints as its result stays
// apart) or to the system log (above info). Lines look like
//   Quillet (812)<TAB>1700000000<TAB>November 14, 2023 at 10:13:20 PM UTC: Info: text
// Messages carry text from outside (network names, addresses, answers of servers), so
// they are escaped here (platform::escapedText), for every writer: a message is always
// one line and can never start a line of its own making.
//
// Any thread may log; lines reach the file one at a time, in the order their writers
// got there, and a writer returns once its line is in the file. A line that finds no
// descriptor to open the file with waits, with the lines after it, for the first line
// that finds one (at most 100 of them; how many more were lost is said). A
// line that cannot be appended for any other reason (no disk space left) is dropped;
// both files stay. Anything but a regular file in the file's place (a link, a folder, a
// FIFO) is never written to, waited on or rotated: it is kept, with whatever it holds, as
// "application.log.kept" (".kept.2" and so on when that name is taken), and the next
// line starts the file again; where it went is the fresh file's first line, and is said
// on standard error and in the system log. When every name up to ".kept.100" is taken,
// lines are lost, and that is said there once.
class HlmLogger final : public platform::Logger {
 public:
  static constexpr const char* kLogFileName = "application.log";
  static constexpr const char* kPreviousLogFileName = "application1.log";

  HlmLogger(const std::string& appGroup, platform::LogLevel level, std::uint64_t maxLogSize,
            std::shared_ptr<platform::Clock> clock = platform::Clock::system(),
            std::ostream* console = &std::cerr);
  HlmLogger(const HlmLogger&) = delete;
  HlmLogger& operator=(const HlmLogger&) = delete;

  platform::LogLevel level() const override { return level_; }
  void write(platform::LogLevel level, std::string_view function, std::string_view file, int line,
             std::string_view message) override;

  // The last lines of the previous and the current file, oldest first, at most
  // `maxMessages` of them (2147483647 takes both files whole). A positive `startTime`
  // (seconds since 1970) keeps only messages written at or after it.
  std::string tailWithStartTime(double startTime, std::int64_t maxMessages) const;

  const std::optional<std::string>& logFilePath() const { return logFilePath_; }
  const std::optional<std::string>& logFilePreviousPath() const { return logFilePreviousPath_; }

 private:
  std::string messageText(platform::LogLevel level, platform::Clock::WallTime time,
                          std::string_view message) const;
  void writeToFile(const std::string& text, std::int64_t seconds, platform::Clock::WallTime time);
  void rotateLocked();
  // Moves what stands in the file's place aside, or says once that it cannot be.
  void keepAsideLocked(const std::string& lineStart, platform::Clock::WallTime time);
  // Says `message` where the user looks for it: the system log and standard error.
  // Answers it as the text of a log line.
  std::string tellUser(const std::string& message, platform::Clock::WallTime time);
  // Appends `line` to the current file; the error of the system call that failed.
  platform::OptionalError appendLocked(const std::string& line) const;
  void prepareFolder(const std::string& folder);
  void trimOversizedFiles() const;

  const platform::LogLevel level_;
  const std::uint64_t maxLogSize_;
  const std::shared_ptr<platform::Clock> clock_;
  std::ostream* const console_;
  const std::string processName_;
  const pid_t pid_;
  std::optional<std::string> logFilePath_;
  std::optional<std::string> logFilePreviousPath_;

  // Serializes the file work of all writers; guards the rotation date and the state below.
  std::mutex fileMutex_;
  platform::Clock::WallTime logFileRotationDate_;
  // The last append failed, and may have written part of its line.
  bool appendMayHaveCutLine_ = false;
  // Whether it was said, since the last line that was written, that lines are lost to
  // something in the file's place that cannot be kept aside.
  bool lossSaid_ = false;
  // Lines that no descriptor was left to append, oldest first, each with its line feed;
  // how many; and how many more were dropped since.
  std::string heldLines_;
  std::size_t heldLineCount_ = 0;
  std::size_t heldLinesLost_ = 0;
  std::mutex consoleMutex_;
};

}  // namespace quillet
