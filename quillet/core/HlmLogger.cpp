#include "quillet/core/HlmLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <climits>
#include <ctime>
#include <deque>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/runtime/Directories.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/EscapedText.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/KeepAside.h"
#include "platform/runtime/OpenRegularFile.h"
#include "platform/runtime/ProcessInfo.h"
#include "platform/runtime/ReadFileTail.h"
#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/SysLog.h"

namespace quillet {
namespace {

using platform::Clock;
using platform::LogLevel;

constexpr auto kMaxFileAge = std::chrono::seconds(86'400);
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// A tail of this many messages takes both files whole.
constexpr std::int64_t kWholeFiles = INT32_MAX;
// What a line's start (its process, pid and seconds) takes at most.
constexpr std::size_t kMaxLineStart = 256;
// Things found in the file's place that are kept aside at most; past that, lines are lost
// rather than the folder filled with copies.
constexpr int kMaxKeptCopies = 100;
// Lines kept while no descriptor is left to append them with: enough to tell what
// happened meanwhile, bounded so that a long shortage costs little memory.
constexpr std::size_t kMaxHeldLines = 100;

std::int64_t secondsSince1970(Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Whether what stands at `path` is no regular file (a folder, a link, a FIFO, a socket),
// which no line can be appended to.
bool isOtherThanRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Whether a failed append wrote nothing because no descriptor was left to open the file
// with: the line can still be written once one is.
bool failedForWantOfDescriptors(const platform::Error& failure) {
  return platform::failedCall(failure) == "open" &&
         (failure.isPosix(EMFILE) || failure.isPosix(ENFILE));
}

// Whether the next byte appended to `path` starts a line; a file that cannot be read
// counts as one that does.
bool endsWithLineEnd(const std::string& path) {
  std::string last;
  bool cut = false;
  return platform::readRegularFileTail(path, 1, last, cut) || last.empty() || last == "\n";
}

// Size of the regular file at `path`, a link in its place not followed; a missing or
// unreadable one counts as empty, and nothing answers that something else stands there.
std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The seconds field of a line that starts a message ("name (pid)\tseconds\t..."); nothing
// for the continuation lines of a message that spans several.
std::optional<std::int64_t> messageSeconds(const std::string& line) {
  const std::size_t firstTab = line.find('\t');
  if (firstTab == std::string::npos || firstTab == 0 || line[firstTab - 1] != ')') {
    return std::nullopt;
  }
  const std::size_t secondTab = line.find('\t', firstTab + 1);
  if (secondTab == std::string::npos || secondTab == firstTab + 1) return std::nullopt;
  std::int64_t seconds = 0;
  for (std::size_t i = firstTab + 1; i < secondTab; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    seconds = seconds * 10 + (line[i] - '0');
  }
  return seconds;
}

// When the file was started: its birth time where the file system keeps one, else the
// time of its first message. Nothing when no regular file stands there: what a link
// leads to was never started as this log.
std::optional<Clock::WallTime> creationDate(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) == 0) {
    if ((info.stx_mask & STATX_TYPE) != 0 && !S_ISREG(info.stx_mode)) return std::nullopt;
    if ((info.stx_mask & STATX_BTIME) != 0) {
      return Clock::WallTime(std::chrono::seconds(info.stx_btime.tv_sec) +
                             std::chrono::nanoseconds(info.stx_btime.tv_nsec));
    }
  }
  // Opened like the file itself is written: a FIFO in its place must not hold up the start.
  platform::UniqueFd fd;
  std::size_t size = 0;
  if (platform::openRegularFile(path, fd, size)) return std::nullopt;
  char start[kMaxLineStart];
  const auto read = platform::readSome(fd.get(), start, sizeof start);
  if (!read) return std::nullopt;
  const std::string_view text(start, read.value());
  const auto seconds = messageSeconds(std::string(text.substr(0, text.find('\n'))));
  if (!seconds) return std::nullopt;
  return Clock::WallTime(std::chrono::seconds(*seconds));
}

// Appends to `window` the lines of `path` (each with its line feed) that the start time
// selects, keeping only the last `limit`; of a file over `maxBytes`, only its last bytes
// are read.
void readWindow(const std::string& path, double startTime, std::size_t limit,
                std::uint64_t maxBytes, std::deque<std::string>& window) {
  if (limit == 0) return;
  std::string text;
  bool cut = false;
  if (platform::readRegularFileTail(path, maxBytes, text, cut)) return;
  std::istringstream file(std::move(text));
  std::string line;
  // The first line of a file read in part is a piece of a line.
  if (cut) std::getline(file, line);
  bool selected = startTime <= 0;
  while (std::getline(file, line)) {
    if (!file.eof()) line += '\n';
    if (startTime > 0) {
      if (const auto seconds = messageSeconds(line)) {
        selected = static_cast<double>(*seconds) >= static_cast<std::int64_t>(startTime);
      }
    }
    if (!selected) continue;
    window.push_back(std::move(line));
    if (window.size() > limit) window.pop_front();
  }
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Warning:
      return LOG_WARNING;
    case LogLevel::Error:
      return LOG_ERR;
    case LogLevel::Severe:
      return LOG_CRIT;
    default:
      return LOG_NOTICE;
  }
}

}  // namespace

HlmLogger::HlmLogger(const std::string& appGroup, LogLevel level, std::uint64_t maxLogSize,
                     std::shared_ptr<Clock> clock, std::ostream* console)
    : level_(level),
      maxLogSize_(maxLogSize),
      clock_(std::move(clock)),
      console_(console),
      processName_(platform::ProcessInfo::processName()),
      pid_(platform::ProcessInfo::processIdentifier()) {
  const auto container = platform::GroupContainer::path(appGroup);
  if (container) {
    logFilePath_ = *container + "/" + kLogFileName;
    logFilePreviousPath_ = *container + "/" + kPreviousLogFileName;
  }
  logFileRotationDate_ = clock_->wallNow();
  if (container) {
    prepareFolder(*container);
  } else {
    platform::syslogLine(LOG_ERR, "Failed to obtain log file URL");
  }
  trimOversizedFiles();
  write(LogLevel::Unconditional, __func__, __FILE__, __LINE__, "=== Starting ===");
}

void HlmLogger::prepareFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (platform::createDirectories(folder, kFolderMode)) return;
  } else if ((info.st_mode & 07777) != kFolderMode) {
    // Best effort: the log still works without it.
    std::error_code ignored;
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(kFolderMode), ignored);
  }
  if (::access(logFilePath_->c_str(), F_OK) == 0) {
    logFileRotationDate_ = creationDate(*logFilePath_).value_or(clock_->wallNow());
  }
}

void HlmLogger::trimOversizedFiles() const {
  if (!logFilePath_) return;
  // A file more than twice the limit is left from a broken run; it is not worth keeping.
  // A link is never taken for the file it leads to.
  if (regularFileSize(*logFilePath_).value_or(0) > 2 * maxLogSize_) {
    platform::removeFile(*logFilePath_);
  }
  if (regularFileSize(*logFilePreviousPath_).value_or(0) > 2 * maxLogSize_) {
    platform::removeFile(*logFilePreviousPath_);
  }
}

std::string HlmLogger::messageText(LogLevel level, Clock::WallTime time,
                                   std::string_view message) const {
  const std::time_t seconds = static_cast<std::time_t>(secondsSince1970(time));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Long date and long time: "November 14, 2023 at 10:13:20 PM UTC".
  char month[32];
  char zone[32];
  std::strftime(month, sizeof month, "%B", &local);
  std::strftime(zone, sizeof zone, "%Z", &local);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::string text = platform::format("%s %d, %d at %d:%02d:%02d %s %s: ", month, local.tm_mday,
                                      local.tm_year + 1900, hour, local.tm_min, local.tm_sec,
                                      local.tm_hour < 12 ? "AM" : "PM", zone);
  if (level != LogLevel::Unconditional) {
    text += platform::logLevelName(level);
    text += ": ";
  }
  text += message;
  return text;
}

void HlmLogger::write(LogLevel level, std::string_view, std::string_view, int,
                      std::string_view message) {
  if (level < level_) return;
  const Clock::WallTime time = clock_->wallNow();
  const std::string text = messageText(level, time, platform::escapedText(message));
  if (level > LogLevel::Info) {
    platform::syslogLine(syslogPriority(level), text);
  } else if (console_) {
    // The line and its end in one piece: standard error is unbuffered, so each piece is a
    // write of its own, and another thread's output could land between them.
    const std::string line = text + '\n';
    std::lock_guard lock(consoleMutex_);
    console_->write(line.data(), static_cast<std::streamsize>(line.size()));
    console_->flush();
  }
  writeToFile(text, secondsSince1970(time), time);
}

void HlmLogger::writeToFile(const std::string& text, std::int64_t seconds, Clock::WallTime time) {
  if (!logFilePath_) return;
  std::lock_guard lock(fileMutex_);
  // Only a regular file (or none) is rotated: anything else is kept aside by the append
  // that fails on it.
  const std::optional<std::uint64_t> size = regularFileSize(*logFilePath_);
  if (size && (*size > maxLogSize_ || time - logFileRotationDate_ > kMaxFileAge)) rotateLocked();
  const std::string start =
      platform::format("%s (%d)\t%lld\t", processName_.c_str(), static_cast<int>(pid_),
                       static_cast<long long>(seconds));
  const std::string line = start + text + "\n";
  // Lines that found no descriptor go first, in the order they were written, with the
  // times they were written at.
  std::string lines = heldLines_;
  if (heldLinesLost_ > 0) {
    lines +=
        start +
        messageText(LogLevel::Error, time,
                    platform::format("%zu more line(s) could not be written", heldLinesLost_)) +
        "\n";
  }
  lines += line;
  // A failed append may have left the start of its line (a disk that filled up midway):
  // the next line must not run on from it.
  if (appendMayHaveCutLine_ && !endsWithLineEnd(*logFilePath_)) lines.insert(0, 1, '\n');
  const platform::OptionalError failure = appendLocked(lines);
  if (failure && failedForWantOfDescriptors(*failure)) {
    // Nothing was written: the line waits for the first append that finds a descriptor.
    if (heldLineCount_ < kMaxHeldLines) {
      heldLines_ += line;
      ++heldLineCount_;
    } else {
      ++heldLinesLost_;
    }
    return;
  }
  heldLines_.clear();
  heldLineCount_ = 0;
  heldLinesLost_ = 0;
  appendMayHaveCutLine_ = failure.has_value();
  if (!failure) {
    lossSaid_ = false;
  } else if (isOtherThanRegularFile(*logFilePath_)) {
    // The lines are lost, never the log: a failure for want of disk space passes.
    // Anything but a regular file in the file's place would fail every line, so it is
    // moved aside and the next line starts the file again.
    keepAsideLocked(start, time);
  }
}

void HlmLogger::keepAsideLocked(const std::string& start, Clock::WallTime time) {
  const platform::Result<std::string> kept =
      platform::keepAside(*logFilePath_, ".kept", kMaxKeptCopies);
  if (!kept) {
    // Every line from now on is lost the same way: said once, not for each of them.
    if (!lossSaid_) {
      tellUser(*logFilePath_ + " is no file to log to and cannot be kept aside; lines are lost",
               time);
      lossSaid_ = true;
    }
    return;
  }
  const std::string notice =
      tellUser(*logFilePath_ + " is no file to log to; it is kept as " + kept.value(), time);
  // The fresh file tells first where the old one went.
  appendMayHaveCutLine_ = appendLocked(start + notice + "\n").has_value();
}

std::string HlmLogger::tellUser(const std::string& message, Clock::WallTime time) {
  const std::string escaped = platform::escapedText(message);
  platform::syslogLine(LOG_ERR, escaped);
  // Standard error whatever the console is: the system log is not kept everywhere.
  const std::string text = messageText(LogLevel::Error, time, escaped);
  const std::string line = text + '\n';
  std::lock_guard lock(consoleMutex_);
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
  return text;
}

void HlmLogger::rotateLocked() {
  platform::removeFile(*logFilePreviousPath_);
  std::error_code renameError;
  std::filesystem::rename(*logFilePath_, *logFilePreviousPath_, renameError);
  if (renameError) platform::removeFile(*logFilePath_);
  logFileRotationDate_ = clock_->wallNow();
}

platform::OptionalError HlmLogger::appendLocked(const std::string& line) const {
  // A link in the file's place is not followed, and a FIFO there is not waited on.
  return platform::appendToFile(*logFilePath_, line, kFileMode);
}

std::string HlmLogger::tailWithStartTime(double startTime, std::int64_t maxMessages) const {
  if (!logFilePath_ || maxMessages <= 0) return {};
  const auto limit = static_cast<std::size_t>(maxMessages);
  std::deque<std::string> current;
  readWindow(*logFilePath_, startTime, limit, 2 * maxLogSize_, current);
  std::deque<std::string> previous;
  if (current.size() < limit) {
    const std::size_t previousLimit = maxMessages == kWholeFiles ? limit : limit - current.size();
    readWindow(*logFilePreviousPath_, startTime, previousLimit, 2 * maxLogSize_, previous);
  }
  std::string text;
  for (const std::string& line : previous) text += line;
  for (const std::string& line : current) text += line;
  return text;
}

}  // namespace quillet
