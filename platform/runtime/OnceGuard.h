#pragma once

#include <mutex>
#include <utility>

namespace platform {

// Runs a block once for the guard's lifetime, whatever the number of callers and
// threads; callers that arrive while it runs wait for it to finish.
class OnceGuard {
 public:
  template <typename Block>
  void run(Block&& block) {
    std::call_once(flag_, std::forward<Block>(block));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform
