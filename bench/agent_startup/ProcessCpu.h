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
    // Gone at this snapshot; the figures are the last ones seen.
    bool ended = false;
  };

  // Nothing when the process is gone.
  static std::optional<ProcessCpu> of(pid_t pid);
  // Snapshots `pid` every `interval` for `duration` and returns the last one, holding
  // also the threads that ended meanwhile, with what they did until last seen: a thread
  // made for each small task and ended after it is seen if it lives longer than
  // `interval`. Nothing when the process is gone.
  static std::optional<ProcessCpu> watch(pid_t pid, std::chrono::steady_clock::duration duration,
                                         std::chrono::steady_clock::duration interval);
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
    bool started = false;
    bool ended = false;
  };

  CpuUse(const ProcessCpu& before, const ProcessCpu& after);

  double seconds = 0;
  double cpuMilliseconds = 0;
  // Processor use in percent of one processor.
  double cpuPercent = 0;
  // Sleeps ended per second, over every thread seen.
  double wakeUpsPerSecond = 0;
  // Threads seen that were not there at the start.
  std::size_t threadsStarted = 0;
  // Processor time of threads never seen: made and ended between two looks.
  double unseenCpuMilliseconds = 0;
  // Busiest first: by wake-ups, then processor time.
  std::vector<Thread> threads;
};

}  // namespace bench
