#pragma once

#include <syslog.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The daemon and the command-line tools log through syslog(3). Every line goes
// through here so tests can observe the exact texts.
void syslogLine(int priority, const std::string& line);
void syslogf(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Records every line logged while it is alive (on any thread), in order.
// Captures nest: only the innermost one records.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;
  void clear();

 private:
  friend void syslogLine(int, const std::string&);
  void record(const std::string& line);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogCapture* previous_;
};

}  // namespace platform
