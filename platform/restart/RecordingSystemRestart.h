#pragma once

#include <mutex>
#include <optional>

#include "platform/restart/SystemRestart.h"

namespace platform {

// Records restart requests and never restarts the computer; a scripted failure
// stands in for a request the system refused.
class RecordingSystemRestart : public SystemRestart {
 public:
  std::optional<Failure> requestRestart() override;

  void failWith(Failure failure);
  int requests() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Failure> failure_;
  int requests_ = 0;
};

}  // namespace platform
