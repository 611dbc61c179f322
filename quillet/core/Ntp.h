#pragma once

#include <string_view>

#include "platform/runtime/Clock.h"
#include "platform/runtime/ProcessRunner.h"

namespace quillet {

// A correction of the local clock taken from the system's network time tool.
class NTP {
 public:
  static constexpr const char* kToolPath = "/usr/bin/sntp";
  static constexpr const char* kTimeServer = "pool.ntp.org";
  // The tool normally answers within seconds; a hung one must not hold its caller.
  static constexpr auto kTimeLimit = std::chrono::seconds(30);

  // Seconds to add to the local clock: the offset that the tool reports for the time
  // server; 0 when the tool cannot be run, fails or prints something else. Blocks
  // until the tool has finished.
  static double timeIntervalSinceNTP(
      const platform::ProcessRunner& runner = platform::ProcessRunner());
  // Now, corrected by timeIntervalSinceNTP().
  static platform::Clock::WallTime dateWithNTP(
      const platform::Clock& clock = *platform::Clock::system(),
      const platform::ProcessRunner& runner = platform::ProcessRunner());

  // The offset in the tool's output: the fourth field of its last line, 0 when there is
  // none.
  static double offsetFromOutput(std::string_view output);
};

}  // namespace quillet
