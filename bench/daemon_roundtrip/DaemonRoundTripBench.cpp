// Ping round trips against the real daemon, beside three baselines measured in the same
// run, at 1, 8 and 64 clients:
//  - the thread-per-client echo (in this process): the physical limit of a local socket;
//  - the fair echo (own process): a one-thread poll() server answering each request frame
//    at once with a reply as long as the daemon's;
//  - the bare server (own process): the daemon's loop rules with none of its code.
// The last ratio is the one to watch: what the daemon's own code adds to its design.
// A last benchmark runs the daemon's code in this process to count its allocations.
//
//   taskset -c 0-3 bench_daemon_roundtrip --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/daemon_roundtrip/AllocationCounter.h"
#include "bench/daemon_roundtrip/BareLoopServer.h"
#include "bench/daemon_roundtrip/Contestants.h"
#include "bench/daemon_roundtrip/FairEchoServer.h"
#include "bench/daemon_roundtrip/InProcessDaemon.h"
#include "bench/daemon_roundtrip/LatencySamples.h"
#include "bench/daemon_roundtrip/PingClient.h"
#include "bench/daemon_roundtrip/RatioReporter.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/WakeupPipe.h"

namespace {

using bench::ClientPool;
using bench::Contestants;
using Clock = std::chrono::steady_clock;

constexpr int kClientCounts[] = {1, 8, ClientPool::kMaxClients};
// Pings before the allocations are counted: the loop lays out its poll set and the
// connection's buffers reach their size.
constexpr int kWarmUpPings = 1000;
constexpr std::chrono::seconds kConnectLimit{10};

Contestants& contestants() {
  static Contestants instance(std::filesystem::read_symlink("/proc/self/exe").string());
  return instance;
}

// Set-up of a run: one connection per client thread, made before the clock starts.
template <ClientPool& (Contestants::*pool)()>
void connectClients(const benchmark::State& state) {
  Contestants& all = contestants();
  if (all.error().empty()) {
    (all.*pool)().resize(state.threads(), Contestants::pingRequest(), kConnectLimit);
  }
}

void roundTrips(benchmark::State& state, ClientPool& pool, bench::LatencySamples& samples) {
  if (!contestants().error().empty()) {
    state.SkipWithError(contestants().error().c_str());
    return;
  }
  if (pool.size() != state.threads()) {
    state.SkipWithError("could not connect every client");
    return;
  }
  bench::PingClient& client = pool.client(state.thread_index());
  const std::string& request = Contestants::pingRequest();
  std::vector<double> mine;
  mine.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = client.roundTrip(request);
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  samples.handIn(mine);
  // Reported by one thread; the counters of all threads are summed.
  if (state.thread_index() == 0) {
    const auto percentiles = samples.collect(state.threads());
    state.counters["p50_us"] = percentiles.p50;
    state.counters["p99_us"] = percentiles.p99;
  }
}

void BM_Daemon(benchmark::State& state) {
  static bench::LatencySamples samples;
  roundTrips(state, contestants().daemon(), samples);
}

void BM_FairEcho(benchmark::State& state) {
  static bench::LatencySamples samples;
  roundTrips(state, contestants().fairEcho(), samples);
}

void BM_BareLoop(benchmark::State& state) {
  static bench::LatencySamples samples;
  roundTrips(state, contestants().bareLoop(), samples);
}

void BM_ThreadEcho(benchmark::State& state) {
  static bench::LatencySamples samples;
  roundTrips(state, contestants().threadEcho(), samples);
}

// Nothing else in the process allocates meanwhile: the client's round trip does not,
// and the other servers' threads wait for requests that do not come.
void BM_DaemonInProcess(benchmark::State& state) {
  const bench::InProcessDaemon daemon;
  auto socket = platform::connectLocalSocket(daemon.socketPath(), platform::SocketType::stream);
  if (!socket) {
    state.SkipWithError("cannot connect to the daemon in this process");
    return;
  }
  bench::PingClient client(socket.take());
  const std::string& request = Contestants::pingRequest();
  for (int i = 0; i < kWarmUpPings; ++i) {
    if (!client.roundTrip(request)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  const std::uint64_t before = bench::allocationCount();
  for (auto _ : state) {
    if (!client.roundTrip(request)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  const std::uint64_t allocations = bench::allocationCount() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_ping"] =
      static_cast<double>(allocations) /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// This program as a baseline server: serves until its parent ends.
int serveBaseline(const std::string& kind, const std::string& socketPath, std::size_t replySize) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto listener = platform::bindLocalSocket(socketPath, platform::SocketType::stream, 0600);
  if (!listener || platform::setNonBlocking(listener.value().get())) return EXIT_FAILURE;
  if (kind == Contestants::kFairEcho) {
    return bench::FairEchoServer(listener.take(), replySize).run();
  }
  auto control = platform::WakeupPipe::create();
  if (kind != Contestants::kBareLoop || !control) return EXIT_FAILURE;
  return bench::BareLoopServer(listener.take(), control.take(), replySize).run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], Contestants::kServeOption) == 0) {
    return serveBaseline(argv[2], argv[3], std::stoul(argv[4]));
  }
  ::signal(SIGPIPE, SIG_IGN);

  // Interleaved by client count, so a change in the machine's load shows in every
  // contestant of a row rather than in one of them.
  struct RoundTripBenchmark {
    const char* name;
    void (*function)(benchmark::State&);
    void (*setUp)(const benchmark::State&);
  };
  const RoundTripBenchmark roundTripBenchmarks[] = {
      {"BM_ThreadEcho", BM_ThreadEcho, connectClients<&Contestants::threadEcho>},
      {"BM_FairEcho", BM_FairEcho, connectClients<&Contestants::fairEcho>},
      {"BM_BareLoop", BM_BareLoop, connectClients<&Contestants::bareLoop>},
      {"BM_Daemon", BM_Daemon, connectClients<&Contestants::daemon>},
  };
  for (const int clients : kClientCounts) {
    for (const auto& contestant : roundTripBenchmarks) {
      benchmark::RegisterBenchmark(contestant.name, contestant.function)
          ->Setup(contestant.setUp)
          ->Threads(clients)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("BM_DaemonInProcess", BM_DaemonInProcess)->UseRealTime();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  bench::RatioReporter reporter({"BM_Daemon", "daemon (own process)"},
                                {{"BM_BareLoop", "bare server, the daemon's loop rules"},
                                 {"BM_FairEcho", "fair echo, one-thread poll() loop"},
                                 {"BM_ThreadEcho", "thread-per-client echo, in process"}},
                                "BM_DaemonInProcess");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(std::cout);
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
