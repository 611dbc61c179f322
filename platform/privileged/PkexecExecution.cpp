/*
 * Carries out the privileged-execution interface with pkexec, and defines the base class's shared
 * osStatusError helper. runsAsRoot() compares the effective uid with 0. If the caller is root,
 * createAuthorization() succeeds without checks and execute() spawns the tool directly. Otherwise,
 * createAuthorization() only requires that pkexecPath_ be executable, and execute() spawns pkexec
 * with the tool as its first argument. Spawn failures come back in the OS-status domain with
 * kAuthorizationToolExecuteFailure, keeping the spawn error's text. waitForExit() hands off to
 * waitForTool().
 */
#include "platform/privileged/PkexecExecution.h"

#include <unistd.h>

#include "platform/privileged/ToolProcess.h"

namespace platform {

// An empty description becomes a generic text naming the status; for example, -60008 gives "...
// (OSStatus error -60008.)".
Error PrivilegedExecution::osStatusError(long status, std::string description) {
  if (description.empty()) {
    description = "The operation couldn\xE2\x80\x99t be completed. (OSStatus error " +
                  std::to_string(status) + ".)";
  }
  return Error{kOsStatusDomain, status, std::move(description)};
}

PkexecExecution::PkexecExecution(std::string pkexecPath) : pkexecPath_(std::move(pkexecPath)) {}

bool PkexecExecution::runsAsRoot() const { return ::geteuid() == 0; }

OptionalError PkexecExecution::createAuthorization() {
  if (runsAsRoot() || ::access(pkexecPath_.c_str(), X_OK) == 0) return std::nullopt;
  return osStatusError(kAuthorizationInternal,
                       "No administrator rights can be asked for: " + pkexecPath_ + " is missing");
}

Result<pid_t> PkexecExecution::execute(const std::string& tool,
                                       const std::vector<std::string>& arguments) {
  Result<pid_t> started = Error::posix(EINVAL);
  // As root, no pkexec is involved and the caller's arguments reach the tool unchanged.
  if (runsAsRoot()) {
    started = spawnTool(tool, arguments);
  } else if (tool.empty() || tool.front() != '/') {
    // pkexec would take a leading "-" as its own option.
    started = Error::posix(EINVAL);
  } else {
    // The tool path comes first, then the caller's arguments. For example, tool "/opt/t" with
    // {"-a"} runs pkexec "/opt/t" "-a".
    std::vector<std::string> pkexecArguments{tool};
    pkexecArguments.insert(pkexecArguments.end(), arguments.begin(), arguments.end());
    started = spawnTool(pkexecPath_, pkexecArguments);
  }
  // The error's code is replaced but its description is kept, so the cause stays readable.
  if (!started) {
    return osStatusError(kAuthorizationToolExecuteFailure, started.error().description);
  }
  return started;
}

Result<int> PkexecExecution::waitForExit(pid_t pid) { return waitForTool(pid); }

}  // namespace platform
