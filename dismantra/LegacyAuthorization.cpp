/*
 * Wraps a privileged executor for the install tool. The tool's path is derived from the running
 * executable, and authorization creation and teardown pass straight through. execute checks the
 * ownership of the tool and its scripts, starts the tool, waits for it and turns the wait status
 * into an optional error. Each failure is written to syslog before it is returned.
 */
#include "dismantra/LegacyAuthorization.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/privileged/ToolOwnership.h"
#include "platform/runtime/ProcessExecutable.h"
#include "platform/runtime/SysLog.h"

namespace dismantra {
namespace {

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += ',';
    text += argument;
  }
  return text;
}

}  // namespace

LegacyAuthorization::LegacyAuthorization(std::shared_ptr<platform::PrivilegedExecution> execution,
                                         std::set<uid_t> trustedOwners)
    : execution_(std::move(execution)), trustedOwners_(std::move(trustedOwners)) {}

std::string LegacyAuthorization::install0Path() {
  const std::string executable = platform::executableOfProcess(::getpid()).value_or("");
  // An executable path without a slash, or none at all (value_or gives an empty string), answers
  // the bare name "install0"; "/opt/x/dismantra" gives "/opt/x/install0".
  const auto slash = executable.find_last_of('/');
  if (slash == std::string::npos) return "install0";
  return executable.substr(0, slash + 1) + "install0";
}

platform::OptionalError LegacyAuthorization::createAuthorizationReference() {
  return execution_->createAuthorization();
}

void LegacyAuthorization::destroyAuthorizationReference() { execution_->destroyAuthorization(); }

platform::OptionalError LegacyAuthorization::execute(const std::string& tool,
                                                     const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& scripts) {
  // Logs the failure with the arguments joined by commas and hands the same error back, so each
  // early exit both reports and returns.
  const auto notStarted = [&](const platform::Error& error) {
    platform::syslogf(LOG_ERR, "Failed to execute %s %s [%ld, %s]", tool.c_str(),
                      joined(arguments).c_str(), error.code, error.description.c_str());
    return error;
  };
  // A tool that someone other than an administrator could have replaced must not run
  // with administrator rights.
  if (auto refused = platform::checkToolOwnership(tool, trustedOwners_))
    return notStarted(*refused);
  // The same for what the tool runs: its path may come from the caller's environment.
  for (const auto& script : scripts) {
    if (auto refused = platform::checkToolOwnership(script, trustedOwners_))
      return notStarted(*refused);
  }
  auto started = execution_->execute(tool, arguments);
  if (!started) return notStarted(started.error());

  auto waited = execution_->waitForExit(started.value());
  if (!waited) {
    platform::syslogf(LOG_ERR, "wait4 failed:%ld", waited.error().code);
    // Without the tool's status nothing says the removal worked.
    return waited.error();
  }
  const int status = waited.value();
  // A tool ended by a signal has no exit code, so kKilledBySignalCode is answered as a POSIX
  // error.
  if (WIFSIGNALED(status)) {
    platform::syslogf(LOG_ERR, "Failed to execute %s: %d", tool.c_str(), status);
    return platform::Error::posix(static_cast<int>(kKilledBySignalCode));
  }
  // A nonzero exit code becomes the POSIX error of the same number, e.g. exit 1 gives the error
  // described by strerror(1); the log line shows 0 before the code.
  const int exitCode = WEXITSTATUS(status);
  if (exitCode != 0) {
    platform::syslogf(LOG_ERR, "Failed to execute %s %s[%ld, %ld]", tool.c_str(),
                      joined(arguments).c_str(), 0L, static_cast<long>(exitCode));
    return platform::Error::posix(exitCode);
  }
  return std::nullopt;
}

}  // namespace dismantra
