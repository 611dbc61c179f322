#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Error.h"

namespace platform {

// Runs an external program by absolute path with an argument vector (never through a
// shell, so no argument can change what runs), standard input from /dev/null and none
// of the caller's other descriptors, and waits for it.
class ProcessRunner {
 public:
  // Where the program's standard output and standard error go.
  enum class Output {
    // Standard output is captured, standard error discarded.
    kStandardOutput,
    // Both are discarded.
    kDiscard,
    // Each is captured on its own.
    kSeparate,
    // Both share one pipe, in the order the program wrote them, captured as `output`.
    kCombined,
  };

  struct Result {
    // Set when the program could not be started; nothing else is then meaningful.
    OptionalError error;
    // The exit status; 128 plus the signal number for a program ended by a signal.
    int exitStatus = -1;
    std::string output;
    // Standard error, with Output::kSeparate only.
    std::string errorOutput;
    // The time limit passed and the program (with its process group) was killed.
    bool timedOut = false;

    bool succeeded() const { return !error && !timedOut && exitStatus == 0; }
  };

  explicit ProcessRunner(std::shared_ptr<Clock> clock = Clock::system());

  // Blocks until the program has closed its output and ended, or until `timeLimit` (if
  // any) has passed on the clock, whichever comes first.
  Result run(const std::string& path, const std::vector<std::string>& arguments,
             std::optional<Clock::Duration> timeLimit,
             Output output = Output::kStandardOutput) const;

 private:
  const std::shared_ptr<Clock> clock_;
};

}  // namespace platform
