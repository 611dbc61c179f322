#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quillet {

// Counts the delivery steps under way so that a caller can wait until all of them ran.
class DeliveryGroup {
 public:
  void enter();
  void leave();
  // Blocks until no step is under way.
  void wait();
  // The same for at most `timeout`; false when it ran out first.
  bool waitFor(std::chrono::duration<double> timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;  // guarded by mutex_
};

}  // namespace quillet
