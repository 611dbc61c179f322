/*
 * Routes both log functions through one atomically held target. Each call loads the target and
 * drops the line when none is published; otherwise it formats the arguments and calls the target's
 * method for that level.
 */
#include "quillet/core/AgentLog.h"

#include <atomic>
#include <cstdarg>

#include "platform/runtime/Format.h"

namespace quillet {
namespace {

std::atomic<std::shared_ptr<AgentLogTarget>>& publishedTarget() {
  static std::atomic<std::shared_ptr<AgentLogTarget>> target;
  return target;
}

void forward(void (AgentLogTarget::*level)(const std::string&), const char* format,
             va_list arguments) {
  // Loading a shared copy keeps the target alive for the whole call, even if another thread
  // publishes a new one in the meantime.
  const auto target = publishedTarget().load();
  if (!target) return;
  ((*target).*level)(platform::formatv(format, arguments));
}

}  // namespace

void publishAgentLogTarget(std::shared_ptr<AgentLogTarget> target) {
  publishedTarget().store(std::move(target));
}

void AgentLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  forward(&AgentLogTarget::log, format, arguments);
  va_end(arguments);
}

void AgentLogInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  forward(&AgentLogTarget::logInfo, format, arguments);
  va_end(arguments);
}

}  // namespace quillet
