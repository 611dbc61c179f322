#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/privileged/PrivilegedExecution.h"

namespace platform {

// For tests: grants rights without asking anyone and runs the tool as the caller
// (tests give it small scripts that exit with a chosen status or kill themselves),
// recording every step. Scripted errors replace a step's real work.
class RecordingPrivilegedExecution : public PrivilegedExecution {
 public:
  struct Execution {
    std::string tool;
    std::vector<std::string> arguments;
  };

  OptionalError createAuthorization() override;
  void destroyAuthorization() override;
  Result<pid_t> execute(const std::string& tool,
                        const std::vector<std::string>& arguments) override;
  Result<int> waitForExit(pid_t pid) override;

  void failAuthorization(Error error);
  void failExecution(Error error);
  void failWait(Error error);

  int authorizations() const;
  int destroyedAuthorizations() const;
  std::vector<Execution> executions() const;
  std::vector<pid_t> waitedPids() const;

 private:
  mutable std::mutex mutex_;
  OptionalError authorizationError_;
  OptionalError executionError_;
  OptionalError waitError_;
  int authorizations_ = 0;
  int destroyed_ = 0;
  std::vector<Execution> executions_;
  std::vector<pid_t> waitedPids_;
};

}  // namespace platform
