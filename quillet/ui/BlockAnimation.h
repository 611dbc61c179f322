#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/appkit/Animation.h"

namespace platform {
class DispatchQueue;
}

namespace quillet::ui {

// An animation that reports each progress to a block, always on the main queue.
class BlockAnimation : public platform::appkit::Animation,
                       public std::enable_shared_from_this<BlockAnimation> {
 public:
  using ProgressBlock = std::function<void(float progress)>;

  explicit BlockAnimation(std::shared_ptr<platform::DispatchQueue> mainQueue)
      : mainQueue_(std::move(mainQueue)) {}

  void setOnProgress(ProgressBlock block);
  // Records the progress, then queues the block; the animation lives until it ran.
  void setCurrentProgress(float progress) override;

 private:
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::mutex mutex_;
  ProgressBlock onProgress_;
};

}  // namespace quillet::ui
