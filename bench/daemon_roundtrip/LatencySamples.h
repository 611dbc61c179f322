#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace bench {

// The round-trip times of every client thread of one benchmark run. Each thread hands
// its samples in once its timed loop ended; the run's first thread then waits until all
// of them have before it takes the percentiles, so no thread's samples are left out.
class LatencySamples {
 public:
  struct Percentiles {
    double p50 = 0;
    double p99 = 0;
  };

  void handIn(const std::vector<double>& samples);
  // Waits until `threads` threads handed their samples in, then takes the percentiles
  // and starts afresh for the next run.
  Percentiles collect(int threads);

 private:
  std::mutex mutex_;
  std::condition_variable handedIn_;
  int threadsIn_ = 0;
  std::vector<double> all_;
};

}  // namespace bench
