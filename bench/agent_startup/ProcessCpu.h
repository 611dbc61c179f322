#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The processor time and wake-ups of one process and of each of its threads, as the
// system counts them at one moment (/proc). Two snapshots tell what happened between.
struct ProcessCpu {
  struct Thread {
    pid_t tid = 0;
    std::string name;
    // User and system time, in clock ticks.
    std::uint64_t ticks = 0;
    // Each time the thread went to sleep (voluntary) or was put off the processor.
    std::uint64_t voluntarySwitches = 0;
    std::uint64_t involuntarySwitches = 0;
  };

  // Nothing when the process is gone.
  static std::optional<ProcessCpu> of(pid_t pid);
  static double millisecondsOfTicks(std::uint64_t ticks);

  std::chrono::steady_clock::time_point at;
  // The whole process's user and system time (its ended threads too), in clock ticks.
  std::uint64_t ticks = 0;
  std::vector<Thread> threads;
};

// What a process did between two snapshots of it.
struct CpuUse {
  struct Thread {
    pid_t tid = 0;
    std::string name;
    double cpuMilliseconds = 0;
    std::uint64_t wakeUps = 0;
    std::uint64_t preemptions = 0;
  };

  CpuUse(const ProcessCpu& before, const ProcessCpu& after);

  double seconds = 0;
  double cpuMilliseconds = 0;
  // Processor use in percent of one processor.
  double cpuPercent = 0;
  // Sleeps ended per second, over the threads alive at the end (one born in between
  // counts from its start).
  double wakeUpsPerSecond = 0;
  // Busiest first: by wake-ups, then processor time.
  std::vector<Thread> threads;
};

}  // namespace bench
