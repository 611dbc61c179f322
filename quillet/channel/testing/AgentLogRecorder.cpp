/*
 * Collects every line the agent logs into a list inside a shared target, guarded by the target's
 * mutex, so tests can read, count or wait for lines from any thread while the recorder is
 * published.
 */
#include "quillet/channel/testing/AgentLogRecorder.h"

#include <algorithm>

namespace quillet::testing {

class AgentLogRecorder::Target final : public AgentLogTarget {
 public:
  void log(const std::string& text) override { record("log " + text); }
  void logInfo(const std::string& text) override { record("info " + text); }

  // Appends under the lock and notifies only after releasing it; each waiter in waitFor then wakes
  // and rechecks its own count.
  void record(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
};

AgentLogRecorder::AgentLogRecorder() : target_(std::make_shared<Target>()) {
  publishAgentLogTarget(target_);
}

AgentLogRecorder::~AgentLogRecorder() { publishAgentLogTarget(nullptr); }

std::vector<std::string> AgentLogRecorder::lines() const {
  std::lock_guard lock(target_->mutex);
  return target_->lines;
}

bool AgentLogRecorder::contains(const std::string& line) const { return count(line) > 0; }

std::size_t AgentLogRecorder::count(const std::string& line) const {
  std::lock_guard lock(target_->mutex);
  return static_cast<std::size_t>(std::count(target_->lines.begin(), target_->lines.end(), line));
}

// The predicate runs before the first wait, so lines logged earlier already count; false means the
// limit passed before enough copies of the line arrived.
bool AgentLogRecorder::waitFor(const std::string& line, std::size_t times,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(target_->mutex);
  return target_->changed.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count(target_->lines.begin(), target_->lines.end(), line)) >= times;
  });
}

}  // namespace quillet::testing
