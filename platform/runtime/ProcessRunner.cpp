/*
 * Spawns the program with posix_spawn, with its outputs wired to pipes or to /dev/null as Output
 * asks. It drains the pipes to end of file, waits for the program to end without reaping it, and
 * reaps it last. A time limit on the Clock shares a Watch with run(), and the Watch's lock orders
 * the group's kill against the program's end.
 */
#include "platform/runtime/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "platform/runtime/Errno.h"
#include "platform/runtime/FdIo.h"

extern char** environ;

namespace platform {
namespace {

// Shared by the waiting caller and the clock's time-limit call.
struct Watch {
  std::mutex mutex;
  pid_t group = 0;
  bool ended = false;  // the program has ended and is about to be reaped
  // Set by the time-limit call just before it signals; run() copies it into timedOut.
  bool killed = false;
};

// A signal maps past 128 as shells do, so SIGKILL (9) gives 137; a status that is neither gives
// -1.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Both ends close on exec, so only the copies that dup2 puts on descriptors 1 and 2 reach the
// program.
std::optional<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads every open stream to its end at once, so that a program filling one pipe while
// we wait on the other cannot stall.
void drain(std::array<UniqueFd*, 2> streams, std::array<std::string*, 2> sinks) {
  char buffer[16384];
  for (;;) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<std::size_t, 2> which{};
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i] && streams[i]->valid()) {
        polled[count] = pollfd{streams[i]->get(), POLLIN, 0};
        which[count++] = i;
      }
    }
    if (count == 0) return;
    // An error of poll other than EINTR ends the drain with what was read so far.
    if (retryOnEintr([&] { return ::poll(polled.data(), count, -1); }) < 0) return;
    for (nfds_t slot = 0; slot < count; ++slot) {
      if (polled[slot].revents == 0) continue;
      UniqueFd& stream = *streams[which[slot]];
      const auto read = readSome(stream.get(), buffer, sizeof buffer);
      // End of file or a failed read closes the stream, so the next round polls only the other
      // one.
      if (!read || read.value() == 0) {
        stream.reset();
      } else {
        sinks[which[slot]]->append(buffer, read.value());
      }
    }
  }
}

}  // namespace

ProcessRunner::ProcessRunner(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

ProcessRunner::Result ProcessRunner::run(const std::string& path,
                                         const std::vector<std::string>& arguments,
                                         std::optional<Clock::Duration> timeLimit,
                                         Output output) const {
  Result result;
  if (!path.starts_with('/')) {
    result.error = Error::posix(EINVAL);
    return result;
  }
  std::optional<Pipe> outPipe;
  std::optional<Pipe> errorPipe;
  // No pipe is made for kDiscard, and a second pipe only for kSeparate, so with kCombined
  // descriptors 1 and 2 share the first pipe.
  if (output != Output::kDiscard && !(outPipe = makePipe())) {
    result.error = Error::posix(errno);
    return result;
  }
  if (output == Output::kSeparate && !(errorPipe = makePipe())) {
    result.error = Error::posix(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outPipe) {
    posix_spawn_file_actions_adddup2(&actions, outPipe->writeEnd.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (errorPipe) {
    posix_spawn_file_actions_adddup2(&actions, errorPipe->writeEnd.get(), STDERR_FILENO);
  } else if (output == Output::kCombined) {
    posix_spawn_file_actions_adddup2(&actions, outPipe->writeEnd.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec (sockets of clients, say) stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that the time limit also ends what the program started.
  posix_spawnattr_setpgroup(&attributes, 0);
  // A SIGPIPE this process ignores would otherwise stay ignored in the program, since exec keeps
  // ignored signals ignored.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copies of the write ends must close here, or the pipes never reach end of file and drain
  // waits for ever.
  if (outPipe) outPipe->writeEnd.reset();
  if (errorPipe) errorPipe->writeEnd.reset();
  if (spawnError != 0) {
    result.error = Error::posix(spawnError);
    return result;
  }

  // Shared, since the clock's call may still hold it after run() returns.
  const auto watch = std::make_shared<Watch>();
  watch->group = pid;
  std::optional<Clock::TimerId> limit;
  if (timeLimit) {
    limit = clock_->scheduleAfter(*timeLimit, [watch] {
      std::lock_guard lock(watch->mutex);
      if (watch->ended) return;
      watch->killed = true;
      ::kill(-watch->group, SIGKILL);
    });
  }

  // Returns when both pipes close; a kill by the time limit also ends this wait once the killed
  // group held the last write ends.
  drain({outPipe ? &outPipe->readEnd : nullptr, errorPipe ? &errorPipe->readEnd : nullptr},
        {&result.output, &result.errorOutput});
  // Wait without reaping first: until the program is reaped its id cannot be reused,
  // so the time limit never signals a stranger.
  siginfo_t info{};
  retryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
  {
    // Under the lock, so the time-limit call either killed before this point or sees ended and
    // does nothing.
    std::lock_guard lock(watch->mutex);
    watch->ended = true;
    result.timedOut = watch->killed;
  }
  if (limit) clock_->cancel(*limit);
  int waitStatus = 0;
  retryOnEintr([&] { return ::waitpid(pid, &waitStatus, 0); });
  result.exitStatus = statusOf(waitStatus);
  return result;
}

}  // namespace platform
