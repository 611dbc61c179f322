#include "ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Errno.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kFirstFreeDescriptor = 3;

// Shared by the waiting caller and the clock's time-limit call.
struct Watch {
  std::mutex mutex;
  pid_t group = 0;
  bool ended = false;  // the program has ended and is about to be reaped
  bool killed = false;
};

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// A pipe whose ends sit above the standard descriptors: a daemon that closed 0 to 2
// would otherwise get them back here, and the child's dup2 onto 1 or 2 would then
// clobber one end with the other.
OptionalError makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::posix(errno);
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() >= kFirstFreeDescriptor) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    if (moved < 0) return Error::posix(errno);
    end.reset(moved);
  }
  readEnd = std::move(ends[0]);
  writeEnd = std::move(ends[1]);
  return std::nullopt;
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

void routeOutput(posix_spawn_file_actions_t* actions, ProcessRunner::Output output, int outWrite,
                 int errWrite) {
  using Output = ProcessRunner::Output;
  const bool captureOut = output != Output::kDiscard;
  if (captureOut) {
    ::posix_spawn_file_actions_adddup2(actions, outWrite, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (output == Output::kSeparate) {
    ::posix_spawn_file_actions_adddup2(actions, errWrite, STDERR_FILENO);
  } else if (output == Output::kCombined) {
    ::posix_spawn_file_actions_adddup2(actions, outWrite, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
}

// Reads every open pipe to its end, both at once, so a program that fills one stream
// while the other is still open cannot stall.
void drain(UniqueFd& out, std::string& outText, UniqueFd& err, std::string& errText) {
  char buffer[16384];
  while (out.valid() || err.valid()) {
    pollfd entries[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (retryOnEintr([&] { return ::poll(entries, 2, -1); }) < 0) return;
    const struct {
      UniqueFd& fd;
      std::string& text;
      short ready;
    } streams[2] = {{out, outText, entries[0].revents}, {err, errText, entries[1].revents}};
    for (const auto& stream : streams) {
      if (!stream.fd.valid() || stream.ready == 0) continue;
      const ssize_t count =
          retryOnEintr([&] { return ::read(stream.fd.get(), buffer, sizeof buffer); });
      if (count > 0) {
        stream.text.append(buffer, static_cast<size_t>(count));
      } else {
        stream.fd.reset();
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
  if (path.empty() || path.front() != '/') {
    result.error = Error::posix(EINVAL);
    result.error->description = "Not an absolute program path: " + path;
    return result;
  }
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (output != Output::kDiscard && (result.error = makePipe(outRead, outWrite))) return result;
  if (output == Output::kSeparate && (result.error = makePipe(errRead, errWrite))) return result;

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  routeOutput(setup.actions(), output, outWrite.get(), errWrite.get());
  // Whatever the caller holds open without close-on-exec stays with the caller.
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), kFirstFreeDescriptor);
  // A group of its own, so that the time limit also ends what the program started.
  ::posix_spawnattr_setpgroup(setup.attributes(), 0);
  // The daemon ignores SIGPIPE for itself; programs expect the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  ::posix_spawnattr_setsigmask(setup.attributes(), &emptyMask);
  ::posix_spawnattr_setflags(
      setup.attributes(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  // Only the child writes now; our copies would keep the pipes from ever ending.
  outWrite.reset();
  errWrite.reset();
  if (spawnError != 0) {
    result.error = Error::posix(spawnError);
    return result;
  }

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

  drain(outRead, result.output, errRead, result.errorOutput);
  // After a failed read the program must not block on a full pipe while we wait.
  outRead.reset();
  errRead.reset();
  // Wait without reaping first: until the program is reaped its id cannot be reused,
  // so the time limit never signals a stranger.
  siginfo_t info{};
  retryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
  {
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
