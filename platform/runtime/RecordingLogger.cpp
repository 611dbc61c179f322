/*
 * Records log lines under a mutex and can fire a one-time hook when a chosen message is written.
 * onMessage() arms the hook, and write() disarms it under the lock before running it.
 */
#include "platform/runtime/RecordingLogger.h"

#include <utility>

namespace platform {

void RecordingLogger::write(LogLevel level, std::string_view function, std::string_view, int,
                            std::string_view message) {
  // Lines below the logger's level are discarded before the lock is taken; the file and line
  // arguments are never kept.
  if (level < level_) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(function), std::string(message)});
    // std::exchange clears the stored hook, so it fires only once even if the message is written
    // again.
    if (hook_ && message == hookedMessage_) hook = std::exchange(hook_, nullptr);
  }
  // Runs after the lock is released, so the hook may itself log or call onMessage without
  // deadlocking.
  if (hook) hook();
}

void RecordingLogger::onMessage(std::string message, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  // A later call replaces any hook that has not yet fired.
  hookedMessage_ = std::move(message);
  hook_ = std::move(hook);
}

std::vector<RecordingLogger::Line> RecordingLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingLogger::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> messages;
  messages.reserve(lines_.size());
  for (const Line& line : lines_) messages.push_back(line.message);
  return messages;
}

}  // namespace platform
