/*
 * Holds the shared part of Logger. Every level helper goes through log() into the subclass's
 * write(), and exec() gates work on level(). The process-wide logger lives in an atomic shared_ptr
 * that global() loads and setGlobal() stores. When none is set, a logger that discards everything
 * takes its place.
 */
#include "platform/runtime/Logger.h"

#include <atomic>

namespace platform {
namespace {

class DroppingLogger final : public Logger {
 public:
  // Reporting Unconditional as its level makes exec() run only Unconditional blocks, and write()
  // discards whatever still arrives.
  LogLevel level() const override { return LogLevel::Unconditional; }
  void write(LogLevel, std::string_view, std::string_view, int, std::string_view) override {}
};

std::atomic<std::shared_ptr<Logger>>& globalLogger() {
  // Never destroyed: a queue's thread may still log while the process exits, after the
  // exit handlers would have destroyed it.
  static auto& logger =
      *new std::atomic<std::shared_ptr<Logger>>(std::make_shared<DroppingLogger>());
  return logger;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose:
      return "Verbose";
    case LogLevel::Debug:
      return "Debug";
    case LogLevel::Info:
      return "Info";
    case LogLevel::Warning:
      return "Warning";
    case LogLevel::Error:
      return "Error";
    case LogLevel::Severe:
      return "Severe";
    case LogLevel::Unconditional:
      return "";
  }
  // Reached only for a value outside the enumerators, such as static_cast<LogLevel>(9).
  return "";
}

void Logger::exec(LogLevel level, const std::function<void()>& block) const {
  if (level >= this->level()) block();
}

void Logger::log(LogLevel level, std::string_view message, SourceLocation where) {
  // log() does not compare against level(); any filtering is up to the write() implementation.
  write(level, where.function_name(), where.file_name(), static_cast<int>(where.line()), message);
}

void Logger::verbose(std::string_view message, SourceLocation where) {
  log(LogLevel::Verbose, message, where);
}

void Logger::debug(std::string_view message, SourceLocation where) {
  log(LogLevel::Debug, message, where);
}

void Logger::info(std::string_view message, SourceLocation where) {
  log(LogLevel::Info, message, where);
}

void Logger::warning(std::string_view message, SourceLocation where) {
  log(LogLevel::Warning, message, where);
}

void Logger::error(std::string_view message, SourceLocation where) {
  log(LogLevel::Error, message, where);
}

void Logger::severe(std::string_view message, SourceLocation where) {
  log(LogLevel::Severe, message, where);
}

std::shared_ptr<Logger> Logger::global() { return globalLogger().load(); }

void Logger::setGlobal(std::shared_ptr<Logger> logger) {
  // A null logger is replaced with the dropping one, so global() never returns null.
  globalLogger().store(logger ? std::move(logger) : std::make_shared<DroppingLogger>());
}

}  // namespace platform
