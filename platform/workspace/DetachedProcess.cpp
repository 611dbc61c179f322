/*
 * Starts a program detached from this process with posix_spawn, then hands waiting for it to a
 * detached thread. SpawnSettings holds the file actions and attributes for the length of the
 * start: standard streams to /dev/null, other descriptors closed, SIGPIPE reset, an empty signal
 * mask and a new session. The waiting thread turns the wait status into one exit status for
 * onExit.
 */
#include "platform/workspace/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/runtime/Errno.h"

extern char** environ;

namespace platform {
namespace {

// A normal exit gives its code; a program killed by signal 9 gives 128 + 9 = 137.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// The spawn settings, released however the start ends.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<pid_t> startDetachedProcess(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(int exitStatus)> onExit) {
  // posix_spawn uses the path as given, without any PATH search, so a relative path would depend
  // on the current folder.
  if (!path.starts_with('/')) return Error::posix(EINVAL);

  SpawnSettings settings;
  posix_spawn_file_actions_addopen(settings.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(settings.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(settings.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without close-on-exec (sockets of clients, say) stay with us.
  posix_spawn_file_actions_addclosefrom_np(settings.actions(), STDERR_FILENO + 1);
  // What we ignore (SIGPIPE) or block on this thread is ours, not the program's.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Resetting takes effect only because POSIX_SPAWN_SETSIGDEF is set below; the same holds for the
  // mask and POSIX_SPAWN_SETSIGMASK.
  posix_spawnattr_setsigdefault(settings.attributes(), &defaults);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(settings.attributes(), &unblocked);
  // POSIX_SPAWN_SETSID puts the child in a session of its own.
  posix_spawnattr_setflags(settings.attributes(),
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // argv[0] is the path itself. The pointers stay valid because path and arguments outlive the
  // call.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn answers its error number directly rather than through errno.
  const int spawnError = ::posix_spawn(&pid, path.c_str(), settings.actions(),
                                       settings.attributes(), argv.data(), environ);
  if (spawnError != 0) return Error::posix(spawnError);

  try {
    std::thread([pid, onExit = std::move(onExit)] {
      int waitStatus = 0;
      // Only a wait that reaps this very pid reaches onExit; a failed wait ends the thread
      // silently.
      if (retryOnEintr([&] { return ::waitpid(pid, &waitStatus, 0); }) != pid) return;
      if (onExit) onExit(statusOf(waitStatus));
    }).detach();
  } catch (const std::system_error&) {
    // The program runs all the same; without a thread to spare it is reaped when we end.
  }
  return pid;
}

}  // namespace platform
