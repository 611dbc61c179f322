#pragma once

#include <mutex>

namespace platform::appkit {

// An animation's progress from 0 to 1, as its driver reports it.
class Animation {
 public:
  virtual ~Animation() = default;

  float currentProgress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  virtual void setCurrentProgress(float progress) {
    std::lock_guard lock(mutex_);
    progress_ = progress;
  }

 private:
  mutable std::mutex mutex_;
  float progress_ = 0;
};

}  // namespace platform::appkit
