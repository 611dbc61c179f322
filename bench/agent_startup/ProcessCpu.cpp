/*
 * Reads processor ticks and context-switch counts for a process and each of its threads from
 * /proc, and turns two such snapshots into a CpuUse. of() parses the process's stat line and then
 * each task folder under it. watch() takes repeated snapshots and carries forward threads that
 * disappeared, marked ended and with their last figures. CpuUse pairs each thread of the later
 * snapshot with the earlier one by tid and divides the differences by the elapsed steady-clock
 * time, counting voluntary switches as wake-ups and sorting by them, then by processor time.
 */
#include "bench/agent_startup/ProcessCpu.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {
namespace {

// Fields of /proc/<pid>/stat counted from the one after the command name: the state is
// the first, utime the twelfth, stime the thirteenth.
constexpr std::size_t kUtimeIndex = 11;
constexpr std::size_t kStimeIndex = 12;

// Returns utime plus stime from one stat file, or nothing when the file cannot be read or has too
// few fields, as happens once the process or thread has ended.
std::optional<std::uint64_t> statTicks(const std::string& statPath) {
  std::ifstream file(statPath);
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name may hold spaces and parentheses; it ends at the last ')'.
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  // For example, in "1234 (a) b) S 1 ..." the text after the last ')' begins " S", so values[0] is
  // the state and values[11] and values[12] are utime and stime.
  std::istringstream fields(text.substr(nameEnd + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  if (values.size() <= kStimeIndex) return std::nullopt;
  return std::stoull(values[kUtimeIndex]) + std::stoull(values[kStimeIndex]);
}

std::uint64_t statusValue(const std::string& statusPath, const std::string& key) {
  std::ifstream file(statusPath);
  for (std::string line; std::getline(file, line);) {
    // For the line "voluntary_ctxt_switches:\t42" this gives 42, because stoull skips the
    // whitespace before the number; a missing key gives 0.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

}  // namespace

std::optional<ProcessCpu> ProcessCpu::of(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  ProcessCpu snapshot;
  // The time is taken before reading, and CpuUse divides by the difference of two such times.
  snapshot.at = std::chrono::steady_clock::now();
  const auto ticks = statTicks(folder + "/stat");
  if (!ticks) return std::nullopt;
  snapshot.ticks = *ticks;
  std::error_code error;
  // A missing task folder sets error instead of throwing, which leaves the snapshot with the
  // process total and no threads.
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/task", error)) {
    const std::string task = entry.path().string();
    const auto threadTicks = statTicks(task + "/stat");
    // A thread that ended while it was being read.
    if (!threadTicks) continue;
    Thread thread;
    thread.tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    std::getline(std::ifstream(task + "/comm"), thread.name);
    thread.ticks = *threadTicks;
    thread.voluntarySwitches = statusValue(task + "/status", "voluntary_ctxt_switches");
    thread.involuntarySwitches = statusValue(task + "/status", "nonvoluntary_ctxt_switches");
    snapshot.threads.push_back(std::move(thread));
  }
  return snapshot;
}

std::optional<ProcessCpu> ProcessCpu::watch(pid_t pid, std::chrono::steady_clock::duration duration,
                                            std::chrono::steady_clock::duration interval) {
  auto latest = of(pid);
  if (!latest) return std::nullopt;
  // The window is measured from the first snapshot's time, and each sleep is capped at the time
  // left, so the loop ends on time; 30 s at 100 ms intervals takes about 300 snapshots.
  const auto end = latest->at + duration;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        interval, end - std::chrono::steady_clock::now()));
    auto next = of(pid);
    if (!next) return std::nullopt;
    // A thread that was in the previous snapshot but not in this one is copied in with ended set;
    // since the previous snapshot already holds the threads that ended before it, all of them
    // reach the last snapshot.
    for (const Thread& earlier : latest->threads) {
      const bool alive =
          std::any_of(next->threads.begin(), next->threads.end(),
                      [&](const Thread& thread) { return thread.tid == earlier.tid; });
      if (alive) continue;
      next->threads.push_back(earlier);
      next->threads.back().ended = true;
    }
    latest = std::move(next);
  }
  return latest;
}

double ProcessCpu::millisecondsOfTicks(std::uint64_t ticks) {
  // sysconf(_SC_CLK_TCK) is read once; at 100 ticks per second, one tick is 10 ms.
  static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(ticks) * 1000.0 / ticksPerSecond;
}

CpuUse::CpuUse(const ProcessCpu& before, const ProcessCpu& after)
    : seconds(std::chrono::duration<double>(after.at - before.at).count()),
      cpuMilliseconds(ProcessCpu::millisecondsOfTicks(after.ticks - before.ticks)) {
  // Dividing by seconds times 10 equals ms / (s × 1000) × 100, so 150 ms over 30 s gives 0.5
  // percent.
  cpuPercent = seconds > 0 ? cpuMilliseconds / (seconds * 10.0) : 0;
  std::uint64_t wakeUps = 0;
  for (const ProcessCpu::Thread& later : after.threads) {
    const auto earlier = std::find_if(before.threads.begin(), before.threads.end(),
                                      [&](const auto& thread) { return thread.tid == later.tid; });
    // A thread missing from the earlier snapshot is measured from zero and marked started.
    const ProcessCpu::Thread none{};
    const ProcessCpu::Thread& start = earlier != before.threads.end() ? *earlier : none;
    Thread thread{later.tid,
                  later.name,
                  ProcessCpu::millisecondsOfTicks(later.ticks - start.ticks),
                  later.voluntarySwitches - start.voluntarySwitches,
                  later.involuntarySwitches - start.involuntarySwitches,
                  earlier == before.threads.end(),
                  later.ended};
    wakeUps += thread.wakeUps;
    if (thread.started) ++threadsStarted;
    threads.push_back(std::move(thread));
  }
  wakeUpsPerSecond = seconds > 0 ? static_cast<double>(wakeUps) / seconds : 0;
  double seenCpuMilliseconds = 0;
  for (const Thread& thread : threads) seenCpuMilliseconds += thread.cpuMilliseconds;
  // The process's ticks include threads that started and ended between two looks; whatever the
  // listed threads do not account for is reported as unseen, with a floor of zero.
  unseenCpuMilliseconds = std::max(0.0, cpuMilliseconds - seenCpuMilliseconds);
  std::sort(threads.begin(), threads.end(), [](const Thread& a, const Thread& b) {
    return a.wakeUps != b.wakeUps ? a.wakeUps > b.wakeUps : a.cpuMilliseconds > b.cpuMilliseconds;
  });
}

}  // namespace bench
