#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"

namespace platform {

// Runs a tool with administrator rights: by absolute path with an argument vector, never
// through a shell. Authorization errors are in the OS-status domain with the status as
// code; kAuthorizationCanceled means the user declined to authorize.
class PrivilegedExecution {
 public:
  static constexpr const char* kOsStatusDomain = "NSOSStatusErrorDomain";
  static constexpr long kAuthorizationCanceled = -60006;
  static constexpr long kAuthorizationInternal = -60008;
  static constexpr long kAuthorizationToolExecuteFailure = -60031;

  // An error in the OS-status domain for `status`, described by `description` (a
  // generic text naming the status when empty).
  static Error osStatusError(long status, std::string description = {});

  virtual ~PrivilegedExecution() = default;

  // Obtains the right to run tools as an administrator; the user may be asked.
  virtual OptionalError createAuthorization() = 0;
  // Gives the right up again.
  virtual void destroyAuthorization() = 0;
  // Starts `tool` with `arguments` and answers its pid; the caller waits for it.
  virtual Result<pid_t> execute(const std::string& tool,
                                const std::vector<std::string>& arguments) = 0;
  // Waits for the process `pid` that execute() started (only that one) and answers
  // its raw wait status; a failed wait is a POSIX error.
  virtual Result<int> waitForExit(pid_t pid) = 0;
};

}  // namespace platform
