/*
 * Starts a tool with posix_spawn and waits for it to end. spawnTool builds an argv whose first
 * entry is the path, sends standard input to /dev/null, closes descriptors above standard error,
 * unblocks all signals and resets them to default, then returns the child's pid for waitForTool.
 */
#include "platform/privileged/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace platform {

Result<pid_t> spawnTool(const std::string& path, const std::vector<std::string>& arguments) {
  // posix_spawn does not search PATH, so a relative path would resolve against the current
  // directory; only absolute paths pass.
  if (path.empty() || path.front() != '/') return Error::posix(EINVAL);

  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These pointers point into the strings of `argv`, so `argv` must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> argvPointers;
  argvPointers.reserve(argv.size() + 1);
  for (auto& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return Error::posix(error);
  if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Error::posix(error);
  }
  // The tool must not read from our terminal or inherit a signal set-up of ours.
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nor any other descriptor of ours: it runs with administrator rights.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // An empty mask leaves nothing blocked in the child, and a full set with POSIX_SPAWN_SETSIGDEF
  // sets every signal to its default action.
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  ::posix_spawnattr_setsigmask(&attributes, &noSignals);
  ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The child inherits this process's environment through `environ`.
  const int error =
      ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argvPointers.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno.
  if (error != 0) return Error::posix(error);
  return pid;
}

Result<int> waitForTool(pid_t pid) {
  int status = 0;
  pid_t waited;
  // Only EINTR retries; any other failure, such as ECHILD for a pid that is not our child, returns
  // errno.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return Error::posix(errno);
  return status;
}

}  // namespace platform
