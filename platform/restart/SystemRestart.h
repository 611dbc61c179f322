#pragma once

#include <optional>

namespace platform {

// Asking the system to restart the computer. No implementation in this tree restarts
// anything: the product and its tests only record the request.
class SystemRestart {
 public:
  // Which step of the request failed, and the system's error code.
  struct Failure {
    int step = 0;
    long code = 0;
  };

  virtual ~SystemRestart() = default;

  // Sends the restart request without waiting for a reply.
  virtual std::optional<Failure> requestRestart() = 0;
};

}  // namespace platform
