#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Logger.h"

namespace platform {

// A logger for tests: keeps every line it is asked to write at or above its level.
class RecordingLogger final : public Logger {
 public:
  struct Line {
    LogLevel level;
    std::string function;
    std::string message;
  };

  explicit RecordingLogger(LogLevel level = LogLevel::Verbose) : level_(level) {}

  LogLevel level() const override { return level_; }
  void write(LogLevel level, std::string_view function, std::string_view file, int line,
             std::string_view message) override;

  std::vector<Line> lines() const;
  // The messages alone, in order.
  std::vector<std::string> messages() const;
  // Runs `hook` once, on the writing thread and inside the write, when `message` is next
  // written: the moment a step has decided and not yet acted, for tests that land another
  // request there. The logger's lock is not held while it runs.
  void onMessage(std::string message, std::function<void()> hook);

 private:
  const LogLevel level_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::string hookedMessage_;
  std::function<void()> hook_;
};

}  // namespace platform
