#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/URLSessionNetworking/TransferEngine.h"
#include "platform/frameworks/URLSessionNetworking/testing/AnsweringServer.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"

namespace platform::urlsession {
namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using testing::AnsweringServer;

// What the engine's completions came to, from its thread.
class Results {
 public:
  TransferEngine::Completion record() {
    return [this](Result<HttpResponse> result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    };
  }
  std::vector<Result<HttpResponse>> taken() const {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result<HttpResponse>> results_;
};

// A request waiting for a slot starts the moment one frees, however the transfer before it
// ended; here every one ends with its answer. The thread's longest sleep is made far longer
// than the wait for the answers, and the clock never moves, so only a freed slot can start
// the requests that wait behind the first round.
TEST(TransferEngineTest, ARequestWaitingForASlotStartsAsSoonAsOneFrees) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  constexpr RequestScheduler::Limits kLimits{.inFlight = 8, .perHost = 4};
  struct Case {
    std::size_t hosts;
    std::size_t requests;
  };
  // More than a host's slots, then more than all of them.
  for (const auto& [hosts, requests] : {Case{1, 12}, Case{4, 40}}) {
    SCOPED_TRACE(std::to_string(requests) + " requests to " + std::to_string(hosts) + " hosts");
    Results results;
    std::vector<std::unique_ptr<AnsweringServer>> servers;
    for (std::size_t i = 0; i < hosts; ++i) {
      servers.push_back(std::make_unique<AnsweringServer>(/*held=*/true));
    }
    TransferEngine engine(kLimits, std::make_shared<VirtualClock>(), /*longestPoll=*/1h);
    for (std::size_t i = 0; i < requests; ++i) {
      auto transfer =
          CurlTransfer::create({servers[i % hosts]->url(), {}, std::nullopt}, std::nullopt);
      ASSERT_TRUE(transfer.ok());
      engine.start(transfer.take(), 30s, results.record());
    }
    // Every request is in before the first answer, so most of them wait.
    for (const auto& server : servers) server->release();

    if (!waitUntil([&] { return results.count() == requests; })) {
      ADD_FAILURE() << results.count() << " of " << requests << " answered";
      continue;
    }
    for (const auto& result : results.taken()) {
      ASSERT_TRUE(result.ok()) << result.error().fullDescription();
      EXPECT_EQ(result.value().statusCode, 200);
      EXPECT_EQ(result.value().body, std::string(AnsweringServer::kBody));
    }
  }
  curl_global_cleanup();
}

}  // namespace
}  // namespace platform::urlsession
