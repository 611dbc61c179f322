#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"

namespace platform {

// Runs an external program by absolute path with an argument vector (never through a
// shell) and waits for it. The program reads /dev/null, inherits no descriptor of ours
// beyond its standard ones, and runs in a process group of its own.
class ProcessRunner {
 public:
  // What becomes of the program's standard output and standard error.
  enum class Output {
    kStandardOutput,  // output captured, errors discarded
    kSeparate,        // both captured, each on its own
    kCombined,        // both captured together, in the order written
    kDiscard,         // both discarded
  };

  struct Result {
    // Set when the program could not be started; nothing else is then meaningful.
    OptionalError error;
    // The exit status; 128 plus the signal number for a program ended by a signal.
    int exitStatus = -1;
    // Standard output (with kCombined, standard error too).
    std::string output;
    // Standard error, with kSeparate.
    std::string errorOutput;
    // The time limit passed and the program (with its process group) was killed.
    bool timedOut = false;

    // Started, ended by itself, with status 0.
    bool succeeded() const { return !error && !timedOut && exitStatus == 0; }
  };

  explicit ProcessRunner(std::shared_ptr<Clock> clock = Clock::system());

  // Blocks until the program has closed what it writes to and ended, or until
  // `timeLimit` (when there is one) has passed on the clock. A path that is not
  // absolute is refused with EINVAL.
  Result run(const std::string& path, const std::vector<std::string>& arguments,
             std::optional<Clock::Duration> timeLimit,
             Output output = Output::kStandardOutput) const;

 private:
  const std::shared_ptr<Clock> clock_;
};

}  // namespace platform
