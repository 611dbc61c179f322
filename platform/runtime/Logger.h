#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/runtime/SourceLocation.h"

namespace platform {

// Levels of the logging facility, lowest first. `Unconditional` lines are never
// dropped and carry no level name.
enum class LogLevel : int {
  Verbose = 0,
  Debug = 1,
  Info = 2,
  Warning = 3,
  Error = 4,
  Severe = 5,
  Unconditional = 6,
};

// The fixed name of a level as log lines show it ("Info", "Error", ...); empty for
// Unconditional.
std::string_view logLevelName(LogLevel level);

// What every service that is handed a logger writes through. Implementations decide
// where lines go; the level families below end in write().
class Logger {
 public:
  virtual ~Logger() = default;

  // The lowest level that is written; lower ones are dropped.
  virtual LogLevel level() const = 0;
  // Writes one message. `function`, `file` and `line` name the caller.
  virtual void write(LogLevel level, std::string_view function, std::string_view file, int line,
                     std::string_view message) = 0;

  // Runs `block` unless `level` is below level(), for work that only feeds a log line.
  void exec(LogLevel level, const std::function<void()>& block) const;

  void log(LogLevel level, std::string_view message,
           SourceLocation where = SourceLocation::current());
  void verbose(std::string_view message, SourceLocation where = SourceLocation::current());
  void debug(std::string_view message, SourceLocation where = SourceLocation::current());
  void info(std::string_view message, SourceLocation where = SourceLocation::current());
  void warning(std::string_view message, SourceLocation where = SourceLocation::current());
  void error(std::string_view message, SourceLocation where = SourceLocation::current());
  void severe(std::string_view message, SourceLocation where = SourceLocation::current());

  // The process-wide logger for code that holds none of its own. Until a program
  // installs one it is a logger that drops everything.
  static std::shared_ptr<Logger> global();
  static void setGlobal(std::shared_ptr<Logger> logger);
};

}  // namespace platform
