/*
 * Joins the thread from any other thread; on the thread itself, marks its Owner gone and detaches
 * it instead.
 */
#include "platform/runtime/OwnedThread.h"

#include <utility>

namespace platform {

OwnedThread::OwnedThread(std::function<void(const Owner&)> loop)
    : gone_(std::make_shared<bool>(false)),
      thread_([owner = Owner(gone_), loop = std::move(loop)] { loop(owner); }) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    join();
    // The flag travels with its thread, so that thread's Owner still sees a later join made on it.
    gone_ = std::move(other.gone_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void OwnedThread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    *gone_ = true;
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace platform
