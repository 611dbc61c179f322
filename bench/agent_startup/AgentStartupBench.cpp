// The agent's start-up and idle cost, beside a program that only opens a socket.
//
// Start-up: from the moment before a program is started until a client of its XPC
// service sees it "listening" (connect() succeeds) and "served" (the program acted on
// the connection: the agent resumes its listener only at the end of its start-up, so
// this is the moment it serves the main application). The baseline is a program that
// opens the same socket and closes every connection it accepts. The agent runs under a
// temporary root with the product installed and the daemon serving; its first run after
// installation is timed once, apart, and the benchmark then times later runs.
//
// Idle: the agent's processor time and wake-ups over a quiet window after its start-up
// settled, per thread, beside the daemon's in the same window. An idle agent should use
// next to nothing; a thread with many wake-ups is a timer or poll that spins.
//
//   bench_agent_startup [--idle_seconds=30] [--settle_seconds=5] [--launches=20]
//                       [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/agent_startup/LaunchedProcess.h"
#include "bench/agent_startup/ProcessCpu.h"
#include "bench/agent_startup/ProductRoot.h"
#include "bench/agent_startup/ServiceProbe.h"

namespace {

using bench::LaunchedProcess;
using bench::ServiceProbe;
using Clock = ServiceProbe::Clock;

// The agent's XPC service is named by its bundle identifier.
constexpr const char* kServiceName = "Quillet";
constexpr std::chrono::seconds kStartLimit{30};

struct Options {
  int launches = 20;
  std::chrono::seconds settle{5};
  std::chrono::seconds idle{30};
};

Options& options() {
  static Options instance;
  return instance;
}

// Takes this program's own flags out of the arguments; false on a malformed one.
bool takeOptions(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    const auto value = [&](std::string_view flag) -> std::optional<int> {
      if (!argument.starts_with(flag)) return std::nullopt;
      const std::string text(argument.substr(flag.size()));
      char* end = nullptr;
      const long number = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || number < 0 || number > 3600) return -1;
      return static_cast<int>(number);
    };
    if (const auto launches = value("--launches=")) {
      options().launches = *launches;
    } else if (const auto settle = value("--settle_seconds=")) {
      options().settle = std::chrono::seconds(*settle);
    } else if (const auto idle = value("--idle_seconds=")) {
      options().idle = std::chrono::seconds(*idle);
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    if (options().launches < 1 || options().settle.count() < 0 || options().idle.count() < 1) {
      return false;
    }
  }
  argc = kept;
  return true;
}

bench::ProductRoot& productRoot() {
  static bench::ProductRoot instance(VYR_INSTALLER, VYR_BUILD_DIR);
  return instance;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// One start of `program`, timed until a client of its service is served; the program
// runs on in `process`.
struct Launch {
  std::unique_ptr<LaunchedProcess> process;
  double listeningMs = 0;
  double servedMs = 0;
  std::string failure;
};

Launch launch(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string socketPath = productRoot().serviceSocketPath(kServiceName);
  Launch result;
  if (socketPath.empty()) {
    result.failure = "the user's service folder cannot be made";
    return result;
  }
  // Every start finds no socket file, whatever the one before left.
  ::unlink(socketPath.c_str());
  const auto start = Clock::now();
  const auto deadline = start + kStartLimit;
  result.process = std::make_unique<LaunchedProcess>(program, arguments);
  LaunchedProcess& process = *result.process;
  const platform::UniqueFd client =
      ServiceProbe::connectWhenListening(socketPath, process, deadline);
  const auto listening = Clock::now();
  if (!client.valid() || !ServiceProbe::waitUntilServed(client.get(), process, deadline)) {
    result.failure = program + " did not serve " + kServiceName + " (" +
                     (process.running() ? "still running" : process.endDescription()) + ")";
    return result;
  }
  result.listeningMs = milliseconds(listening - start);
  result.servedMs = milliseconds(Clock::now() - start);
  return result;
}

void timeLaunches(benchmark::State& state, const std::string& program,
                  const std::vector<std::string>& arguments) {
  double listeningMs = 0;
  double servedMs = 0;
  for (auto _ : state) {
    Launch started = launch(program, arguments);
    if (!started.failure.empty()) {
      state.SkipWithError(started.failure.c_str());
      break;
    }
    state.SetIterationTime(started.servedMs / 1000.0);
    listeningMs += started.listeningMs;
    servedMs += started.servedMs;
  }
  state.counters["listening_ms"] =
      benchmark::Counter(listeningMs, benchmark::Counter::kAvgIterations);
  state.counters["served_ms"] = benchmark::Counter(servedMs, benchmark::Counter::kAvgIterations);
}

void BM_SocketOnlyStartup(benchmark::State& state) {
  timeLaunches(state, SOCKET_ONLY_PATH, {kServiceName});
}

void BM_AgentStartup(benchmark::State& state) {
  bench::ProductRoot& root = productRoot();
  if (!root.install()) {
    state.SkipWithError(root.installError().c_str());
    return;
  }
  // The first run after installation migrates and may open the tutorial; later runs
  // are what a user meets at every log-in.
  static const Launch firstRun = [&] {
    Launch started = launch(root.agentExecutable(), {});
    started.process.reset();
    return started;
  }();
  if (!firstRun.failure.empty()) {
    state.SkipWithError(firstRun.failure.c_str());
    return;
  }
  state.counters["first_run_served_ms"] = firstRun.servedMs;
  timeLaunches(state, root.agentExecutable(), {});
}

struct IdleFigures {
  bench::CpuUse agent;
  std::optional<bench::CpuUse> daemon;
};
std::optional<IdleFigures> idleFigures;

void BM_AgentIdle(benchmark::State& state) {
  bench::ProductRoot& root = productRoot();
  if (!root.install()) {
    state.SkipWithError(root.installError().c_str());
    return;
  }
  for (auto _ : state) {
    Launch started = launch(root.agentExecutable(), {});
    if (!started.failure.empty()) {
      state.SkipWithError(started.failure.c_str());
      break;
    }
    std::this_thread::sleep_for(options().settle);
    const pid_t agent = started.process->pid();
    const auto agentBefore = bench::ProcessCpu::of(agent);
    const auto daemonBefore = bench::ProcessCpu::of(root.daemonPid());
    std::this_thread::sleep_for(options().idle);
    const auto agentAfter = bench::ProcessCpu::of(agent);
    const auto daemonAfter = bench::ProcessCpu::of(root.daemonPid());
    if (!agentBefore || !agentAfter || !started.process->running()) {
      state.SkipWithError(
          ("the agent ended while idle (" + started.process->endDescription() + ")").c_str());
      break;
    }
    idleFigures = IdleFigures{bench::CpuUse(*agentBefore, *agentAfter), std::nullopt};
    if (daemonBefore && daemonAfter) idleFigures->daemon.emplace(*daemonBefore, *daemonAfter);
    state.SetIterationTime(idleFigures->agent.seconds);
    state.counters["cpu_ms"] = idleFigures->agent.cpuMilliseconds;
    state.counters["cpu_pct"] = idleFigures->agent.cpuPercent;
    state.counters["wakeups_per_s"] = idleFigures->agent.wakeUpsPerSecond;
  }
}

void printIdleFigures(std::ostream& out) {
  if (!idleFigures) return;
  const auto row = [&](const char* who, const bench::CpuUse& use) {
    char line[160];
    std::snprintf(line, sizeof line, "%-8s %8.1f s %10.0f ms CPU %8.3f %% CPU %10.1f wake-ups/s\n",
                  who, use.seconds, use.cpuMilliseconds, use.cpuPercent, use.wakeUpsPerSecond);
    out << line;
  };
  out << "\nIdle after start-up (CPU time counts in clock ticks of "
      << bench::ProcessCpu::millisecondsOfTicks(1) << " ms):\n";
  row("agent", idleFigures->agent);
  if (idleFigures->daemon) row("daemon", *idleFigures->daemon);
  out << "\nThe agent's threads over the window (busiest first):\n"
      << "     tid  name             CPU ms  wake-ups  preempted\n";
  for (const auto& thread : idleFigures->agent.threads) {
    char line[160];
    std::snprintf(line, sizeof line, "%8d  %-15s %7.0f %9llu %10llu\n", thread.tid,
                  thread.name.c_str(), thread.cpuMilliseconds,
                  static_cast<unsigned long long>(thread.wakeUps),
                  static_cast<unsigned long long>(thread.preemptions));
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!takeOptions(argc, argv)) {
    std::cerr << "bad option: --launches=<1..3600> --settle_seconds=<0..3600> "
                 "--idle_seconds=<1..3600>\n";
    return EXIT_FAILURE;
  }
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("BM_SocketOnlyStartup", BM_SocketOnlyStartup)
      ->Iterations(options().launches)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AgentStartup", BM_AgentStartup)
      ->Iterations(options().launches)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AgentIdle", BM_AgentIdle)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  printIdleFigures(std::cout);
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
