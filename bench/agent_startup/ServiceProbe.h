#pragma once

#include <chrono>
#include <string>

#include "bench/agent_startup/LaunchedProcess.h"
#include "platform/runtime/Errno.h"

namespace bench {

// What a client of a starting program sees, timed from one moment before the start.
class ServiceProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to `socketPath`, trying again until it listens; nothing when `process` ends
  // or `deadline` passes first.
  static platform::UniqueFd connectWhenListening(const std::string& socketPath,
                                                 LaunchedProcess& process,
                                                 Clock::time_point deadline);
  // Waits until the server acted on the connection: sent something or closed it. Only
  // a server that accepts does either, so this is the moment it serves.
  static bool waitUntilServed(int fd, LaunchedProcess& process, Clock::time_point deadline);
};

}  // namespace bench
