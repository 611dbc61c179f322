/*
 * Runs each diagnostics request on its own std::jthread. For every host in the input, the thread
 * resolves the name and then tries a TCP connect, reporting progress after each step. It ends with
 * one completion carrying a "1"/"0" string and one output per step. Runs live in runs_ under
 * mutex_. finish marks a run done and fires queued cancel completions once no run is still going.
 * The next testWithBinaryOutput joins and drops the finished runs.
 */
#include "platform/frameworks/NetworkDiagnostics/HostDiagnostics.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "platform/frameworks/netutils/ConnectPinger.h"

namespace platform::netdiag {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kConnectTimeLimitSeconds = 5.0;
constexpr std::int64_t kDefaultPort = 443;

struct Plan {
  std::vector<std::string> hosts;
  std::uint16_t port = kDefaultPort;
};

// Non-string and empty host names are skipped. A port that is not an integer or lies outside 1 to
// 65535 leaves 443, so a "port" of 0 or 70000 both test 443.
Plan planFrom(const PropertyValue::Dictionary& input) {
  Plan plan;
  if (const auto found = input.find("hosts"); found != input.end()) {
    if (const auto* hosts = found->second.asArray()) {
      for (const PropertyValue& host : *hosts) {
        if (const auto* name = host.asString(); name && !name->empty()) {
          plan.hosts.push_back(*name);
        }
      }
    }
  }
  if (const auto found = input.find("port"); found != input.end()) {
    if (const auto port = found->second.asInteger(); port && *port > 0 && *port <= 65535) {
      plan.port = static_cast<std::uint16_t>(*port);
    }
  }
  return plan;
}

TestOutput output(bool succeeded, std::string name, std::string command, std::string log) {
  return TestOutput{PropertyValue::Dictionary{{"succeded", PropertyValue(succeeded)},
                                              {"name", PropertyValue(std::move(name))},
                                              {"command", PropertyValue(std::move(command))},
                                              {"log", PropertyValue(std::move(log))}}};
}

TestOutput resolve(const std::string& host) {
  addrinfo hints{};
  // Asking for stream sockets only keeps getaddrinfo from listing each address once per socket
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (failure != 0) {
    return output(false, "resolve " + host, "getaddrinfo " + host, gai_strerror(failure));
  }
  std::string addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        entry->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    // Addresses that inet_ntop cannot format are left out, and the rest are joined by single
    // spaces.
    if (inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr) {
      if (!addresses.empty()) addresses += ' ';
      addresses += text;
    }
  }
  freeaddrinfo(found);
  return output(true, "resolve " + host, "getaddrinfo " + host, addresses);
}

TestOutput connect(const std::string& host, std::uint16_t port, double timeLimit,
                   const std::stop_token& stop) {
  const std::string target = host + ":" + std::to_string(port);
  netutils::ConnectPinger pinger(host, 1, timeLimit, port);
  std::promise<void> done;
  pinger.startPingingWithCompletion([&done] { done.set_value(); });
  // Declared after the pinger so that it is destroyed first and never reaches a destroyed pinger.
  // If a stop was already requested, it calls stopPinging at once.
  const std::stop_callback cancel(stop, [&pinger] { pinger.stopPinging(); });
  done.get_future().wait();
  if (pinger.successfulPings() == 0) {
    return output(false, "connect " + target, "tcp connect " + target, "no answer");
  }
  return output(true, "connect " + target, "tcp connect " + target,
                std::to_string(static_cast<long long>(pinger.latency() * 1000)) + " ms");
}

}  // namespace

struct HostDiagnostics::Run {
  std::jthread thread;
  // Set under mutex_ by finish. A finished run stays in runs_ until the next testWithBinaryOutput
  // removes it.
  bool finished = false;
  // Set when one of the run's own calls dropped the diagnostics, which then let the
  // thread go; set and read only on that thread.
  bool ownerGone = false;
};

HostDiagnostics::~HostDiagnostics() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mutex_);
    // Runs are taken out under the lock and joined outside it, since each thread's finish locks
    // the same mutex. With runs_ now empty, a joined thread's finish sees nothing running and
    // fires any queued cancel completions.
    runs.swap(runs_);
  }
  for (const auto& run : runs) {
    // Stopping first turns each remaining step into "not run" and interrupts a connect, so the
    // join does not wait out the rest of the run.
    run->thread.request_stop();
    if (!run->thread.joinable()) continue;
    if (run->thread.get_id() == std::this_thread::get_id()) {
      // A progress report or completion of this run dropped the diagnostics: the run
      // ends on its own, without them.
      run->ownerGone = true;
      run->thread.detach();
    } else {
      run->thread.join();
    }
  }
}

void HostDiagnostics::testWithBinaryOutput(const PropertyValue::Dictionary& input, double before,
                                           ProgressHandler progress, Completion completion) {
  auto run = std::make_shared<Run>();
  std::vector<std::shared_ptr<Run>> ended;
  {
    std::lock_guard lock(mutex_);
    // Unfinished runs stay in front in their order. Finished ones are joined outside the lock,
    // because such a thread may still be running cancel completions that take the mutex again.
    const auto split = std::stable_partition(runs_.begin(), runs_.end(),
                                             [](const auto& kept) { return !kept->finished; });
    ended.assign(std::make_move_iterator(split), std::make_move_iterator(runs_.end()));
    runs_.erase(split, runs_.end());
  }
  for (const auto& old : ended) {
    if (old->thread.joinable()) old->thread.join();
  }

  // The thread holds its run, which outlives the diagnostics when a call of the run
  // dropped them.
  // Under the lock, so that a cancel never sees the thread half made.
  std::lock_guard lock(mutex_);
  runs_.push_back(run);
  run->thread = std::jthread([this, self = run, plan = planFrom(input), before,
                              progress = std::move(progress),
                              completion = std::move(completion)](const std::stop_token& stop) {
    // Every step checks the time left against this deadline. With before = 7 and a resolve taking
    // 1 second, the connect gets min(5, about 6) = 5 seconds. A step reached after the deadline is
    // recorded as not run.
    const auto deadline = Clock::now() + std::chrono::duration<double>(before);
    // There are two steps per host, so with 2 hosts progress goes 0.25, 0.5, 0.75, 1 as record
    // adds each output.
    const std::size_t total = plan.hosts.size() * 2;
    DiagnosticsProgress state;
    state.steps = {{static_cast<int>(StepKind::resolve), 0}, {static_cast<int>(StepKind::ping), 0}};
    std::vector<TestOutput> outputs;
    std::string bits;
    const auto record = [&](TestOutput result) {
      const auto succeeded = result.dictionary.at("succeded").asBool();
      // One character per step, in step order: two hosts where only the second connect fails give
      // "1110".
      bits += succeeded.value_or(false) ? '1' : '0';
      outputs.push_back(std::move(result));
      state.progress = static_cast<double>(outputs.size()) / static_cast<double>(total);
      if (progress) progress(state);
    };
    for (const std::string& host : plan.hosts) {
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      // steps[0] counts resolve steps and steps[1] counts connect steps under the ping kind. Each
      // step is counted even when it is recorded as not run.
      ++state.steps[0].number;
      if (stop.stop_requested() || left <= 0) {
        record(output(false, "resolve " + host, "getaddrinfo " + host, "not run"));
      } else {
        record(resolve(host));
      }
      ++state.steps[1].number;
      const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
      const std::string target = host + ":" + std::to_string(plan.port);
      if (stop.stop_requested() || remaining <= 0) {
        record(output(false, "connect " + target, "tcp connect " + target, "not run"));
      } else {
        record(connect(host, plan.port, std::min(kConnectTimeLimitSeconds, remaining), stop));
      }
    }
    // With no hosts, record never runs, so nothing divides by zero. Instead comes a single report
    // at progress 1 and a completion with no result and no outputs.
    if (total == 0) {
      state.progress = 1.0;
      if (progress) progress(state);
    }
    if (completion) {
      completion(bits.empty() ? std::nullopt : std::optional<std::string>(bits),
                 std::move(outputs));
    }
    // When a progress report or the completion destroyed the diagnostics, this object is gone, so
    // the thread ends without calling finish.
    if (!self->ownerGone) finish(*self);
  });
}

void HostDiagnostics::finish(Run& run) {
  std::vector<std::function<void()>> completions;
  {
    std::lock_guard lock(mutex_);
    run.finished = true;
    const bool anyRunning =
        std::any_of(runs_.begin(), runs_.end(), [](const auto& other) { return !other->finished; });
    // Cancel completions fire only when every run in runs_ is finished. They run outside the lock
    // so they may call back in.
    if (!anyRunning) completions.swap(cancelCompletions_);
  }
  for (const auto& completion : completions) completion();
}

void HostDiagnostics::cancelTests(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    bool anyRunning = false;
    for (const auto& run : runs_) {
      if (run->finished) continue;
      anyRunning = true;
      run->thread.request_stop();
    }
    if (anyRunning) {
      // Kept to run on the thread whose finish ends the last running run. When nothing is running,
      // the completion runs at once on the caller's thread.
      if (completion) cancelCompletions_.push_back(std::move(completion));
      return;
    }
  }
  if (completion) completion();
}

}  // namespace platform::netdiag
