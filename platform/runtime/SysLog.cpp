/*
 * Sends each log line either to syslog or to the innermost live LogCapture. The captures form a
 * stack through previous_, and the pointer to its top is guarded by captureMutex. Each capture
 * guards its own lines with mutex_.
 */
#include "platform/runtime/SysLog.h"

#include <algorithm>
#include <cstdarg>

#include "platform/runtime/Format.h"

namespace platform {
namespace {

// Function-local statics are built on first use, so logging works during static initialisation as
// well.
std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}

LogCapture*& currentCapture() {
  static LogCapture* capture = nullptr;
  return capture;
}

}  // namespace

void syslogLine(int priority, const std::string& line) {
  {
    // The lock is held while recording, so a capture's destructor cannot unlink it halfway
    // through; syslog itself is called after the lock is released.
    std::lock_guard lock(captureMutex());
    if (LogCapture* capture = currentCapture()) {
      capture->record(line);
      return;
    }
  }
  ::syslog(priority, "%s", line.c_str());
}

void syslogf(int priority, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string line = formatv(fmt, args);
  va_end(args);
  syslogLine(priority, line);
}

LogCapture::LogCapture() {
  std::lock_guard lock(captureMutex());
  // Each destructor restores the capture saved here, so captures must end in the reverse order of
  // their creation.
  previous_ = currentCapture();
  currentCapture() = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(captureMutex());
  currentCapture() = previous_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogCapture::record(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

}  // namespace platform
