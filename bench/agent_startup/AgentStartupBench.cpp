// The agent's start-up and idle cost, beside a program that only opens a socket.
//
// Start-up: from the moment before a program is started until a client of its XPC
// service sees it "listening" (connect() succeeds) and "served" (the program acted on
// the connection: the agent takes its socket while it builds its services but resumes
// its listener only once its menu bar is in place, the moment from which it serves the
// main application). The baseline is a program that opens the same socket and closes
// every connection it accepts. The agent runs under a temporary root with the product
// installed and the daemon serving; its first run after installation is timed once,
// apart; the benchmarks time and watch later runs.
//
// Idle: the agent's processor time and wake-ups over a window of --idle_seconds, per
// thread, beside the daemon's in the same window, once 5 s after the agent served
// (the start-up's own network check may still run) and once 50 s after (it has ended:
// see kSettledSeconds). An idle agent should use next to nothing; a thread with many
// wake-ups is a timer or poll that spins, and threads started while idle are work done
// on a schedule. The programs' output goes to a file under the root; a failure shows its
// end.
//
//   bench_agent_startup [--idle_seconds=30] [--launches=20] [Google Benchmark flags]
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

// When the idle windows begin, after the agent served: soon, and once the network check
// that a launch on a known network starts (45 s, retried every 2 s while the check's
// site does not answer, as here without internet) has ended.
constexpr int kSoonSeconds = 5;
constexpr int kSettledSeconds = 50;
// How often the idle window looks at the agent's threads: a thread that lives longer is
// seen even if it ends within the window.
constexpr std::chrono::milliseconds kThreadSampling{100};

struct Options {
  int launches = 20;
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
    } else if (const auto idle = value("--idle_seconds=")) {
      options().idle = std::chrono::seconds(*idle);
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    if (options().launches < 1 || options().idle.count() < 1) {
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
  result.process =
      std::make_unique<LaunchedProcess>(program, arguments, productRoot().outputFile());
  LaunchedProcess& process = *result.process;
  const platform::UniqueFd client =
      ServiceProbe::connectWhenListening(socketPath, process, deadline);
  const auto listening = Clock::now();
  if (!client.valid() || !ServiceProbe::waitUntilServed(client.get(), process, deadline)) {
    result.failure = program + " did not serve " + kServiceName + " (" +
                     (process.running() ? "still running" : process.endDescription()) +
                     "); the programs wrote:\n" + productRoot().lastOutput();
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

// The product installed and the agent's first run after installation behind it: that run
// migrates and may open the tutorial, while later runs are what a user meets at every
// log-in. Its figures, or nothing with the state skipped.
const Launch* firstAgentRun(benchmark::State& state) {
  bench::ProductRoot& root = productRoot();
  if (!root.install()) {
    state.SkipWithError(root.installError().c_str());
    return nullptr;
  }
  static const Launch firstRun = [&] {
    Launch started = launch(root.agentExecutable(), {});
    started.process.reset();
    return started;
  }();
  if (!firstRun.failure.empty()) {
    state.SkipWithError(firstRun.failure.c_str());
    return nullptr;
  }
  return &firstRun;
}

void BM_AgentStartup(benchmark::State& state) {
  const Launch* firstRun = firstAgentRun(state);
  if (!firstRun) return;
  state.counters["first_run_served_ms"] = firstRun->servedMs;
  timeLaunches(state, productRoot().agentExecutable(), {});
}

struct IdleFigures {
  std::string name;
  bench::CpuUse agent;
  std::optional<bench::CpuUse> daemon;
};
std::vector<IdleFigures> idleFigures;

void BM_AgentIdle(benchmark::State& state) {
  if (!firstAgentRun(state)) return;
  bench::ProductRoot& root = productRoot();
  for (auto _ : state) {
    Launch started = launch(root.agentExecutable(), {});
    if (!started.failure.empty()) {
      state.SkipWithError(started.failure.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    const pid_t agent = started.process->pid();
    const auto agentBefore = bench::ProcessCpu::of(agent);
    const auto daemonBefore = bench::ProcessCpu::of(root.daemonPid());
    const auto agentAfter = bench::ProcessCpu::watch(agent, options().idle, kThreadSampling);
    const auto daemonAfter = bench::ProcessCpu::of(root.daemonPid());
    if (!agentBefore || !agentAfter || !started.process->running()) {
      state.SkipWithError(("the agent ended while idle (" + started.process->endDescription() +
                           "); it wrote:\n" + root.lastOutput())
                              .c_str());
      break;
    }
    IdleFigures& figures = idleFigures.emplace_back(
        IdleFigures{"Idle from " + std::to_string(state.range(0)) + " s after serving",
                    bench::CpuUse(*agentBefore, *agentAfter), std::nullopt});
    if (daemonBefore && daemonAfter) figures.daemon.emplace(*daemonBefore, *daemonAfter);
    state.SetIterationTime(figures.agent.seconds);
    state.counters["cpu_ms"] = figures.agent.cpuMilliseconds;
    state.counters["cpu_pct"] = figures.agent.cpuPercent;
    state.counters["wakeups_per_s"] = figures.agent.wakeUpsPerSecond;
    state.counters["threads_started"] = static_cast<double>(figures.agent.threadsStarted);
    state.counters["unseen_threads_cpu_ms"] = figures.agent.unseenCpuMilliseconds;
  }
}

// Rows of the thread table beyond which only a count is shown.
constexpr std::size_t kThreadRows = 12;

void printIdleFigures(std::ostream& out, const IdleFigures& figures) {
  const auto row = [&](const char* who, const bench::CpuUse& use) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%-8s %6.1f s %8.0f ms CPU %8.3f %% CPU %8.1f wake-ups/s %4zu threads started\n",
                  who, use.seconds, use.cpuMilliseconds, use.cpuPercent, use.wakeUpsPerSecond,
                  use.threadsStarted);
    out << line;
  };
  out << "\n"
      << figures.name << " (CPU time counts in clock ticks of "
      << bench::ProcessCpu::millisecondsOfTicks(1) << " ms):\n";
  row("agent", figures.agent);
  if (figures.daemon) row("daemon", *figures.daemon);
  out << "The agent's threads that ran in the window, busiest first:\n"
      << "     tid  name             CPU ms  wake-ups  preempted\n";
  std::size_t quiet = 0;
  std::size_t shown = 0;
  std::size_t unshown = 0;
  for (const auto& thread : figures.agent.threads) {
    if (thread.wakeUps == 0 && thread.preemptions == 0 && thread.cpuMilliseconds == 0) {
      ++quiet;
      continue;
    }
    if (shown == kThreadRows) {
      ++unshown;
      continue;
    }
    ++shown;
    char line[200];
    std::snprintf(line, sizeof line, "%8d  %-15s %7.0f %9llu %10llu%s%s\n", thread.tid,
                  thread.name.c_str(), thread.cpuMilliseconds,
                  static_cast<unsigned long long>(thread.wakeUps),
                  static_cast<unsigned long long>(thread.preemptions),
                  thread.started ? "  started" : "", thread.ended ? "  ended" : "");
    out << line;
  }
  if (unshown > 0) out << "  ... and " << unshown << " more that ran\n";
  out << "  " << quiet << " threads did not run at all\n";
  if (figures.agent.unseenCpuMilliseconds > 0) {
    out << "  " << figures.agent.unseenCpuMilliseconds
        << " ms CPU of threads that started and ended between two looks ("
        << kThreadSampling.count() << " ms apart)\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!takeOptions(argc, argv)) {
    std::cerr << "bad option: --launches=<1..3600> --idle_seconds=<1..3600>\n";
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
      ->ArgName("after_s")
      ->Arg(kSoonSeconds)
      ->Arg(kSettledSeconds)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  for (const IdleFigures& figures : idleFigures) printIdleFigures(std::cout, figures);
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
