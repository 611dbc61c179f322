#include "AgentLog.h"

#include <cstdarg>
#include <mutex>

#include "runtime/Format.h"

namespace quillet {
namespace {

struct PublishedTarget {
  std::mutex mutex;
  std::shared_ptr<AgentLogTarget> target;
};

PublishedTarget& published() {
  static PublishedTarget instance;
  return instance;
}

std::shared_ptr<AgentLogTarget> currentTarget() {
  PublishedTarget& state = published();
  std::lock_guard lock(state.mutex);
  return state.target;
}

}  // namespace

void publishAgentLogTarget(std::shared_ptr<AgentLogTarget> target) {
  PublishedTarget& state = published();
  std::lock_guard lock(state.mutex);
  state.target = std::move(target);
}

void AgentLog(const char* format, ...) {
  const auto target = currentTarget();
  if (!target) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = platform::formatv(format, arguments);
  va_end(arguments);
  target->log(text);
}

void AgentLogInfo(const char* format, ...) {
  const auto target = currentTarget();
  if (!target) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = platform::formatv(format, arguments);
  va_end(arguments);
  target->logInfo(text);
}

}  // namespace quillet
