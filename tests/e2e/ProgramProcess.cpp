/*
 * Spawns a program whose standard output and standard error share one pipe, which a background
 * thread drains into a mutex-guarded string that output() and waitForOutput() read. Running as
 * another user prefixes the command with setpriv. The destructor kills the program's whole process
 * group, then stops and joins the reader; waitForExit() reaps the child and gives the reader a
 * moment to reach end of file.
 */
#include "tests/e2e/ProgramProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/runtime/FdIo.h"
#include "platform/runtime/testing/WaitUntil.h"

extern char** environ;

namespace e2e {
namespace {

// Changes the user between fork and exec, where posix_spawn cannot.
constexpr const char* kSetPriv = "/usr/bin/setpriv";

// The program's environment: this process's, with `overrides` added or put in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  // The name is everything before the first '='; an entry without '=' is all name.
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const bool overridden =
        std::any_of(overrides.begin(), overrides.end(),
                    [&](const std::string& added) { return name(added) == name(*entry); });
    // Dropping inherited entries that an override names makes each override replace its variable,
    // not duplicate it; the overrides are appended after.
    if (!overridden) result.emplace_back(*entry);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

}  // namespace

std::optional<ProgramProcess::User> ProgramProcess::unprivilegedUserWhenRoot() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* user = ::getpwnam("nobody");
  const group* users = ::getgrnam("nogroup");
  if (user == nullptr || users == nullptr) return std::nullopt;
  return User{user->pw_uid, users->gr_gid};
}

std::vector<std::string> ProgramProcess::commandAs(const User& user,
                                                   std::vector<std::string> command) {
  std::vector<std::string> words{kSetPriv, "--reuid=" + std::to_string(user.uid),
                                 "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

ProgramProcess::ProgramProcess(std::string executable, Options options) {
  int ends[2];
  // On failure pid_ stays -1, so started() is false and no reader starts.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  output_ = platform::UniqueFd(ends[0]);
  // The parent's write end closes when the constructor returns, so the reader sees end of file
  // once the child and its descendants close theirs.
  const platform::UniqueFd writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = options.input.empty() ? "/dev/null" : options.input;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that whatever it starts ends with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's pid its group id, which is what the destructor signals through
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> words{executable};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  // The program then takes setpriv's place: the same pid and group.
  if (options.user) words = commandAs(*options.user, std::move(words));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentWith(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn does not search PATH, so the first word must be a path.
  if (::posix_spawn(&pid_, words.front().c_str(), &actions, &attributes, argv.data(),
                    envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ > 0) reader_ = std::thread([this] { collect(); });
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Programs that left the group may still hold the pipe: the reader stops anyway.
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

void ProgramProcess::collect() {
  char buffer[4096];
  while (!stopping_) {
    pollfd entry{output_.get(), POLLIN, 0};
    // The 50 ms timeout lets the loop see stopping_ even while descendants keep the pipe open.
    if (::poll(&entry, 1, 50) <= 0) continue;
    const auto count = platform::readSome(output_.get(), buffer, sizeof buffer);
    // A read error counts as end of file: either way drained_ tells waitForExit the output is
    // whole.
    if (!count || count.value() == 0) {
      drained_ = true;
      return;
    }
    std::lock_guard lock(mutex_);
    collected_.append(buffer, count.value());
  }
}

std::string ProgramProcess::output() const {
  std::lock_guard lock(mutex_);
  return collected_;
}

bool ProgramProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  return platform::testing::waitUntil([&] { return output().find(text) != std::string::npos; },
                                      limit);
}

int ProgramProcess::waitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // WNOHANG lets waitUntil poll; at the limit pid_ is kept, so the destructor still kills the
  // group.
  if (!platform::testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                    limit)) {
    return -1;
  }
  // The child is reaped, so the destructor must not signal or wait for its pid again.
  pid_ = -1;
  // What it wrote last may still be in the pipe.
  platform::testing::waitUntil([&] { return drained_.load(); }, std::chrono::seconds(5));
  // A program ended by a signal also reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace e2e
