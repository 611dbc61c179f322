/*
 * Gathers samples under mutex_; handIn counts threads and wakes collect, which waits for the given
 * count.
 */
#include "bench/daemon_roundtrip/LatencySamples.h"

#include <algorithm>

namespace bench {

void LatencySamples::handIn(const std::vector<double>& samples) {
  {
    std::lock_guard lock(mutex_);
    all_.insert(all_.end(), samples.begin(), samples.end());
    ++threadsIn_;
  }
  handedIn_.notify_all();
}

LatencySamples::Percentiles LatencySamples::collect(int threads) {
  std::unique_lock lock(mutex_);
  handedIn_.wait(lock, [&] { return threadsIn_ >= threads; });
  Percentiles result;
  if (!all_.empty()) {
    const auto at = [&](std::size_t rank) {
      std::nth_element(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(rank), all_.end());
      return all_[rank];
    };
    result.p50 = at(all_.size() / 2);
    // Capped at the last rank: 50 samples give rank 49, and one sample gives rank 0 for both
    // percentiles.
    result.p99 = at(std::min(all_.size() - 1, all_.size() * 99 / 100));
  }
  // Resets both, ready for the next run.
  all_.clear();
  threadsIn_ = 0;
  return result;
}

}  // namespace bench
