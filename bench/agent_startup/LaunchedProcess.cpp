/*
 * Starts a program with posix_spawn in a new process group whose id is the child's pid, optionally
 * appending its output and errors to a file, and then tracks how it ends. running() polls without
 * blocking, stop() kills the whole group and waits for the program, and the destructor calls
 * stop(). Both paths kill the group before they record the wait status, and once a status is
 * recorded neither does anything more.
 */
#include "bench/agent_startup/LaunchedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/runtime/Errno.h"

extern char** environ;

namespace bench {

LaunchedProcess::LaunchedProcess(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& outputFile) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers point into words, which must outlive the posix_spawn call below.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  if (!outputFile.empty()) {
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outputFile.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  }
  if (::posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), environ) != 0) {
    // A failed spawn leaves pid_ at -1, so started() is false and running() and stop() do nothing.
    pid_ = -1;
  }
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attributes);
}

LaunchedProcess::~LaunchedProcess() { stop(); }

bool LaunchedProcess::running() {
  if (pid_ <= 0 || waitStatus_) return false;
  int status = 0;
  // Any result other than pid_ counts as still running: 0 while the program runs, or -1 on an
  // error.
  if (platform::retryOnEintr([&] { return ::waitpid(pid_, &status, WNOHANG); }) != pid_) {
    return true;
  }
  // Whatever the program started may outlive it; while any of it lives, the system gives
  // its group id to no one else.
  ::kill(-pid_, SIGKILL);
  waitStatus_ = status;
  return false;
}

std::string LaunchedProcess::endDescription() const {
  if (!waitStatus_) return pid_ > 0 ? "running" : "not started";
  if (WIFEXITED(*waitStatus_)) return "exit status " + std::to_string(WEXITSTATUS(*waitStatus_));
  if (WIFSIGNALED(*waitStatus_)) return "signal " + std::to_string(WTERMSIG(*waitStatus_));
  return "ended";
}

void LaunchedProcess::stop() {
  // Once the leader is reaped its pid may name someone else's group: running() killed
  // ours at that moment.
  if (pid_ <= 0 || waitStatus_) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  platform::retryOnEintr([&] { return ::waitpid(pid_, &status, 0); });
  waitStatus_ = status;
}

}  // namespace bench
