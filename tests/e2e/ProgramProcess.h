#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/Errno.h"

namespace e2e {

// One of the product's programs started as a user would start it: in a process group
// of its own, with this process's environment, its standard output and standard error
// collected together, as this process's user or as another one. The group is killed when the object
// goes, unless the program already ended and was reaped.
class ProgramProcess {
 public:
  struct User {
    uid_t uid;
    gid_t gid;
  };

  struct Options {
    std::vector<std::string> arguments{};
    // A file the program reads as its standard input; /dev/null when empty.
    std::string input{};
    // "NAME=value" entries that this process's environment does not give the program.
    std::vector<std::string> environment{};
    // Runs it as this user with no other groups: only a process that may change its user
    // can ask for it.
    std::optional<User> user{};
  };

  // The unprivileged user nobody (group nogroup) when this process runs as root: the
  // product's programs then run as for a user, as scripts/run.sh has them. Nothing
  // otherwise.
  static std::optional<User> unprivilegedUserWhenRoot();
  // The command that runs `command` (a program and its arguments) as `user`, with no
  // other groups, in the same process.
  static std::vector<std::string> commandAs(const User& user, std::vector<std::string> command);

  ProgramProcess(std::string executable, Options options);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Everything the program wrote so far.
  std::string output() const;
  // Waits until the output holds `text`; false at the limit.
  bool waitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits for the program to end: its exit status, or -1 after a signal or at the limit.
  // Its output is then whole, unless programs it left behind still hold the pipe.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  void collect();

  pid_t pid_ = -1;
  platform::UniqueFd output_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> drained_ = false;
  mutable std::mutex mutex_;
  std::string collected_;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace e2e
