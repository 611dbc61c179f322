// Bursts of requests through the agent's HTTP client to loopback hosts that answer at once,
// within the client's bounds (a host's four, eight in all) and beyond them, where the
// requests past the bounds wait for a slot. A slot handed on as soon as it frees makes a
// burst beyond the bounds cost about what its rounds within them cost.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/frameworks/URLSessionNetworking/testing/AnsweringServer.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

using platform::urlsession::HttpResponse;
using platform::urlsession::URLSessionClient;
using platform::urlsession::testing::AnsweringServer;

// Counts a burst's answers as they reach the caller's queue.
class BurstAnswers {
 public:
  void expect(std::size_t count) {
    std::lock_guard lock(mutex_);
    expected_ = count;
    answered_ = 0;
  }
  void record(const platform::Result<HttpResponse>& result) {
    std::lock_guard lock(mutex_);
    ++answered_;
    if (!result.ok() || result.value().statusCode != 200) ++failed_;
    if (answered_ == expected_) done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return answered_ == expected_; });
  }
  std::size_t failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::size_t expected_ = 0;
  std::size_t answered_ = 0;
  std::size_t failed_ = 0;
};

// Arguments: hosts, requests (spread over the hosts in turn). Time per burst.
void BM_BurstToAnsweringHosts(benchmark::State& state) {
  const auto hosts = static_cast<std::size_t>(state.range(0));
  const auto requests = static_cast<std::size_t>(state.range(1));
  std::vector<std::unique_ptr<AnsweringServer>> servers;
  for (std::size_t i = 0; i < hosts; ++i) servers.push_back(std::make_unique<AnsweringServer>());
  BurstAnswers answers;
  URLSessionClient client(URLSessionClient::kDefaultTimeout, [] { return true; });
  // Last, so that it ends, running what is queued on it, before the answers go.
  const auto queue = platform::DispatchQueue::create("burst answers");
  for (auto _ : state) {
    answers.expect(requests);
    for (std::size_t i = 0; i < requests; ++i) {
      client.fetch(
          servers[i % hosts]->url(), {}, queue,
          [&answers](const platform::Result<HttpResponse>& result) { answers.record(result); });
    }
    answers.wait();
  }
  if (answers.failed() > 0) state.SkipWithError("a request failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * requests));
}
BENCHMARK(BM_BurstToAnsweringHosts)
    ->ArgNames({"hosts", "requests"})
    ->Args({1, 4})
    ->Args({1, 12})
    ->Args({4, 8})
    ->Args({4, 40})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
