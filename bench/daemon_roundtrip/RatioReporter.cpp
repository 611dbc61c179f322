/*
 * Collects figures as the benchmark library reports runs and prints the comparison afterwards:
 * ReportRuns stores each iteration run's counters by function name and thread count, medianOf
 * reduces one key's repetitions to medians, and printRatios lays out the daemon's rows beside each
 * baseline's. printRatios shows only what ReportRuns gathered before it is called.
 */
#include "bench/daemon_roundtrip/RatioReporter.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace bench {
namespace {

double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto found = run.counters.find(name);
  // A missing counter reads as 0, which ratio then prints as a dash.
  return found == run.counters.end() ? 0 : found->second.value;
}

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // For an even count this is the upper middle: {1, 2, 3, 4} gives 3.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::string ratio(double numerator, double denominator) {
  // A zero or negative figure on either side gives a dash instead of a ratio or a division by
  // zero.
  return denominator > 0 && numerator > 0 ? formatted("%.2f", numerator / denominator) : "-";
}

}  // namespace

RatioReporter::RatioReporter(Contestant daemon, std::vector<Contestant> baselines,
                             std::string allocations)
    : daemon_(std::move(daemon)),
      baselines_(std::move(baselines)),
      allocations_(std::move(allocations)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregate rows of repetitions and failed runs are skipped, so each repetition counts once.
    if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
    const std::string& name = run.run_name.function_name;
    if (name == allocations_) allocationsPerPing_.push_back(counter(run, "allocs_per_ping"));
    figures_[{name, static_cast<int>(run.threads)}].push_back(
        {counter(run, "p50_us"), counter(run, "p99_us"), counter(run, "items_per_second")});
  }
  // The console output is left to the base reporter, unchanged.
  ConsoleReporter::ReportRuns(runs);
}

std::optional<RatioReporter::Figures> RatioReporter::medianOf(const std::string& benchmark,
                                                              int clients) const {
  const auto found = figures_.find({benchmark, clients});
  if (found == figures_.end()) return std::nullopt;
  std::vector<double> p50;
  std::vector<double> p99;
  std::vector<double> perSecond;
  for (const Figures& figures : found->second) {
    p50.push_back(figures.p50);
    p99.push_back(figures.p99);
    perSecond.push_back(figures.perSecond);
  }
  return Figures{median(p50), median(p99), median(perSecond)};
}

void RatioReporter::printRatios(std::ostream& out) const {
  std::set<int> clientCounts;
  for (const auto& [key, figures] : figures_) {
    // Only client counts the daemon's benchmark was measured at get a row.
    if (key.first == daemon_.benchmark) clientCounts.insert(key.second);
  }
  if (!clientCounts.empty()) {
    out << "\nDaemon ping against each baseline, measured in this run. Ratios: latency is\n"
           "daemon / baseline, throughput is baseline / daemon (above 1: the daemon is "
           "slower).\n\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-7s %-40s %9s %9s %11s %6s %6s %6s\n", "clients", "server",
                  "p50 us", "p99 us", "pings/s", "p50 x", "p99 x", "thr x");
    out << line;
    for (const int clients : clientCounts) {
      // Present for every count in clientCounts, since each came from a key of figures_.
      const Figures ours = *medianOf(daemon_.benchmark, clients);
      std::snprintf(line, sizeof line, "%-7d %-40s %9.1f %9.1f %11.0f\n", clients,
                    daemon_.title.c_str(), ours.p50, ours.p99, ours.perSecond);
      out << line;
      for (const Contestant& baseline : baselines_) {
        const auto found = medianOf(baseline.benchmark, clients);
        // A baseline not measured at this client count is left out.
        if (!found) continue;
        const Figures& theirs = *found;
        // E.g. a daemon p50 of 30 us against 20 us prints 1.50; 50000 against 100000 pings/s
        // prints 2.00.
        std::snprintf(line, sizeof line, "%-7s %-40s %9.1f %9.1f %11.0f %6s %6s %6s\n", "",
                      baseline.title.c_str(), theirs.p50, theirs.p99, theirs.perSecond,
                      ratio(ours.p50, theirs.p50).c_str(), ratio(ours.p99, theirs.p99).c_str(),
                      ratio(theirs.perSecond, ours.perSecond).c_str());
        out << line;
      }
    }
  }
  if (!allocationsPerPing_.empty()) {
    out << "\nDaemon allocations per ping (its own loop and connections, in this process): "
        << formatted("%.2f", median(allocationsPerPing_)) << "\n";
  }
}

}  // namespace bench
