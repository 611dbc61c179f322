/*
 * Every method locks one mutex; requestRestart counts each call and returns the failure last set
 * by failWith, or nothing if none was set.
 */
#include "platform/restart/RecordingSystemRestart.h"

namespace platform {

std::optional<SystemRestart::Failure> RecordingSystemRestart::requestRestart() {
  std::lock_guard lock(mutex_);
  ++requests_;
  return failure_;
}

void RecordingSystemRestart::failWith(Failure failure) {
  std::lock_guard lock(mutex_);
  failure_ = failure;
}

int RecordingSystemRestart::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace platform
