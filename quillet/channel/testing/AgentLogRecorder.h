#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillet/core/AgentLog.h"

namespace quillet::testing {

// Records the agent's log lines, from any thread, while it is alive ("log " or "info "
// before each line gives its level).
class AgentLogRecorder {
 public:
  AgentLogRecorder();
  ~AgentLogRecorder();
  AgentLogRecorder(const AgentLogRecorder&) = delete;
  AgentLogRecorder& operator=(const AgentLogRecorder&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;
  std::size_t count(const std::string& line) const;
  // Waits until `line` has been logged at least `times` times.
  bool waitFor(const std::string& line, std::size_t times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  class Target;
  std::shared_ptr<Target> target_;
};

}  // namespace quillet::testing
