/*
 * Runs a progress block for each recorded progress, posting it to the main queue rather than
 * calling it on the caller's thread.
 */
#include "quillet/ui/BlockAnimation.h"

#include "platform/runtime/DispatchQueue.h"

namespace quillet::ui {

void BlockAnimation::setOnProgress(ProgressBlock block) {
  std::lock_guard lock(mutex_);
  onProgress_ = std::move(block);
}

void BlockAnimation::setCurrentProgress(float progress) {
  Animation::setCurrentProgress(progress);
  // The block is copied under the lock and called without it; the captured shared pointer requires
  // shared ownership.
  ProgressBlock block;
  {
    std::lock_guard lock(mutex_);
    block = onProgress_;
  }
  if (!block) return;
  mainQueue_->async(
      [self = shared_from_this(), block = std::move(block), progress] { block(progress); });
}

}  // namespace quillet::ui
