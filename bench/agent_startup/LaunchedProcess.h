#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

// A program started with this process's environment in a process group of its own, so
// that ending it also ends whatever it started (the main application's instances, tools).
// The group is killed and the program reaped when this goes.
class LaunchedProcess {
 public:
  // With `outputFile`, the program's standard output and error are appended to it.
  LaunchedProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& outputFile = {});
  ~LaunchedProcess();
  LaunchedProcess(const LaunchedProcess&) = delete;
  LaunchedProcess& operator=(const LaunchedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False once the program has ended (it is then reaped); never blocks.
  bool running();
  // How the program ended ("exit status 3", "signal 6"), once running() said false.
  std::string endDescription() const;
  // Kills the group and waits for the program, so the next launch finds its names free.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> waitStatus_;
};

}  // namespace bench
