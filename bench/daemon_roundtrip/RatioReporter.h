#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Prints every run as the console reporter does and keeps the figures of the round-trip
// benchmarks, so the daemon can be set against each baseline measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Contestant {
    std::string benchmark;  // function name, e.g. "BM_FairEcho"
    std::string title;
  };

  // `daemon` is set against each of `baselines`; `allocations` names the benchmark whose
  // "allocs_per_ping" counter is reported.
  RatioReporter(Contestant daemon, std::vector<Contestant> baselines, std::string allocations);

  void ReportRuns(const std::vector<Run>& runs) override;

  // The daemon's p50, p99 and pings per second at every client count measured, each
  // baseline's beside it, and the ratios: latency as daemon ÷ baseline, throughput as
  // baseline ÷ daemon, so above 1 the daemon is the slower either way. With repetitions,
  // each figure is the median of its repetitions.
  void printRatios(std::ostream& out) const;

 private:
  struct Figures {
    double p50 = 0;
    double p99 = 0;
    double perSecond = 0;
  };

  // The median of each figure over the repetitions of one benchmark and client count.
  std::optional<Figures> medianOf(const std::string& benchmark, int clients) const;

  const Contestant daemon_;
  const std::vector<Contestant> baselines_;
  const std::string allocations_;
  // Every repetition, by benchmark and client count.
  std::map<std::pair<std::string, int>, std::vector<Figures>> figures_;
  std::vector<double> allocationsPerPing_;
};

}  // namespace bench
