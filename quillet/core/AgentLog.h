#pragma once

#include <memory>
#include <string>

namespace quillet {

// Where AgentLog and AgentLogInfo lines go: the composition root, once the application
// delegate has published it.
class AgentLogTarget {
 public:
  virtual ~AgentLogTarget() = default;
  // The ordinary level: failures and everything that must always be written.
  virtual void log(const std::string& text) = 0;
  // The information level: progress lines.
  virtual void logInfo(const std::string& text) = 0;
};

// Publishes the target of the two log functions (null withdraws it). Lines logged while
// no target is published are dropped.
void publishAgentLogTarget(std::shared_ptr<AgentLogTarget> target);

// printf-style log lines of the agent's classes that hold no logger of their own.
// They never fail and return nothing; whether a line is written is the logger's choice.
void AgentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AgentLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillet
