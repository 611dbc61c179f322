#include "platform/privileged/RecordingPrivilegedExecution.h"

#include "platform/privileged/ToolProcess.h"

namespace platform {

OptionalError RecordingPrivilegedExecution::createAuthorization() {
  std::lock_guard lock(mutex_);
  // Every call is counted, including those answered with a scripted error.
  ++authorizations_;
  return authorizationError_;
}

void RecordingPrivilegedExecution::destroyAuthorization() {
  std::lock_guard lock(mutex_);
  ++destroyed_;
}

Result<pid_t> RecordingPrivilegedExecution::execute(const std::string& tool,
                                                    const std::vector<std::string>& arguments) {
  {
    std::lock_guard lock(mutex_);
    // The call is recorded before the scripted error is checked, so a failed execution still
    // appears in executions().
    executions_.push_back({tool, arguments});
    if (executionError_) return *executionError_;
  }
  // Spawning happens after the lock is released, so other threads' calls and the accessors do not
  // wait on it.
  auto started = spawnTool(tool, arguments);
  // Wrapped the same way PkexecExecution wraps a spawn failure: OS-status domain, description
  // kept.
  if (!started) return osStatusError(kAuthorizationToolExecuteFailure, started.error().description);
  return started;
}

Result<int> RecordingPrivilegedExecution::waitForExit(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    // The pid is recorded even when the wait is scripted to fail.
    waitedPids_.push_back(pid);
    if (waitError_) {
      // Reap the tool all the same, so no test leaves a zombie behind.
      (void)waitForTool(pid);
      return *waitError_;
    }
  }
  // waitForTool blocks until the tool exits, so it runs outside the lock to keep the accessors
  // responsive.
  return waitForTool(pid);
}

void RecordingPrivilegedExecution::failAuthorization(Error error) {
  std::lock_guard lock(mutex_);
  authorizationError_ = std::move(error);
}

void RecordingPrivilegedExecution::failExecution(Error error) {
  std::lock_guard lock(mutex_);
  executionError_ = std::move(error);
}

void RecordingPrivilegedExecution::failWait(Error error) {
  std::lock_guard lock(mutex_);
  waitError_ = std::move(error);
}

int RecordingPrivilegedExecution::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

int RecordingPrivilegedExecution::destroyedAuthorizations() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::vector<RecordingPrivilegedExecution::Execution> RecordingPrivilegedExecution::executions()
    const {
  std::lock_guard lock(mutex_);
  // Answers a copy, so the caller can read it after the lock is released.
  return executions_;
}

std::vector<pid_t> RecordingPrivilegedExecution::waitedPids() const {
  std::lock_guard lock(mutex_);
  return waitedPids_;
}

}  // namespace platform
