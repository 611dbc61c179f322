/*
 * Turns the client's requests into libcurl transfers and hands them to one transfer engine, which
 * runs them and calls back once for each. send() is the single path. A transfer that cannot be
 * built completes at once on the caller's thread. Otherwise the engine starts it with the client's
 * time-out. fetch() and exchange() wrap the callback so that a networking failure on a machine
 * reported offline becomes the not-connected error, and then post the result to the caller's
 * queue. Each task handed out holds the engine only weakly, so it cannot keep the engine alive.
 */
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "platform/frameworks/URLSessionNetworking/CurlTransfer.h"
#include "platform/frameworks/URLSessionNetworking/TransferEngine.h"
#include "platform/netconfig/DefaultRouteWatcher.h"

namespace platform::urlsession {
namespace {

std::shared_ptr<TransferEngine> makeEngine(std::shared_ptr<Clock> clock) {
  // libcurl's global setup has to run before any handle is made. call_once runs it a single time
  // even when clients are built on several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<TransferEngine>(
      RequestScheduler::Limits{.inFlight = URLSessionClient::kMaxRequestsInFlight,
                               .perHost = URLSessionClient::kMaxRequestsPerHost},
      std::move(clock));
}

// A request's task: cancels it while the client lives.
class EngineTask final : public FetchTask {
 public:
  EngineTask(std::weak_ptr<TransferEngine> engine, TransferEngine::Id id)
      : engine_(std::move(engine)), id_(id) {}

  void cancel() override {
    // lock() fails once the engine is gone, so a late cancel does nothing. Otherwise the engine
    // ends the transfer with the cancelled error, or ignores an id that has already completed.
    if (const auto engine = engine_.lock()) engine->cancel(id_);
  }

 private:
  const std::weak_ptr<TransferEngine> engine_;
  const TransferEngine::Id id_;
};

}  // namespace

URLSessionClient::URLSessionClient(std::chrono::milliseconds timeout, ConnectivityCheck connected,
                                   std::optional<std::size_t> maxBodyBytes,
                                   std::shared_ptr<Clock> clock)
    : timeout_(timeout),
      connected_(std::move(connected)),
      maxBodyBytes_(maxBodyBytes),
      engine_(makeEngine(std::move(clock))) {}

URLSessionClient::~URLSessionClient() = default;

bool URLSessionClient::machineHasDefaultRoute() {
  const auto hasDefaultRoute = netconfig::DefaultRouteWatcher::hasDefaultRoute();
  // Only a readable table with no default route gives false. An error gives true, and so does ok
  // with true.
  return !hasDefaultRoute.ok() || hasDefaultRoute.value();
}

Result<HttpResponse> URLSessionClient::offlineAware(Result<HttpResponse> result,
                                                    const ConnectivityCheck& connected) {
  // A success, any error outside the networking domain (such as cancelled), a missing check, or a
  // check that reports connected all pass through unchanged. The check is asked only after a
  // networking failure.
  if (result.ok() || result.error().domain != kNetworkingErrorDomain || !connected || connected()) {
    return result;
  }
  // The original error's full description goes inside the brackets, so its cause stays visible.
  return Error{
      kUrlErrorDomain, kNotConnectedToInternet,
      "The Internet connection appears to be offline. [" + result.error().fullDescription() + "]"};
}

std::shared_ptr<FetchTask> URLSessionClient::send(const std::string& url,
                                                  const std::map<std::string, std::string>& headers,
                                                  std::optional<std::string> postBody,
                                                  std::function<void(Result<HttpResponse>)> done) {
  auto transfer = CurlTransfer::create({url, headers, std::move(postBody)}, maxBodyBytes_);
  if (!transfer) {
    // Runs synchronously, before send() returns, on the caller's thread. fetch() and exchange()
    // still post the result on to the queue.
    done(transfer.error());
    // An empty engine and id 0: this task's cancel() locks nothing and does nothing.
    return std::make_shared<EngineTask>(std::weak_ptr<TransferEngine>(), 0);
  }
  // The engine counts timeout_ from this call, so time spent waiting for a slot comes out of the
  // same limit.
  const auto id = engine_->start(transfer.take(), timeout_, std::move(done));
  return std::make_shared<EngineTask>(engine_, id);
}

std::shared_ptr<FetchTask> URLSessionClient::fetch(
    const std::string& url, const std::map<std::string, std::string>& headers,
    std::shared_ptr<DispatchQueue> completionQueue, NetworkFetching::Completion completion) {
  return send(url, headers, std::nullopt,
              [connected = connected_, queue = std::move(completionQueue),
               completion = std::move(completion)](Result<HttpResponse> result) mutable {
                // offlineAware runs here on the engine's thread. The result, queue and completion
                // then move into the queued block, so this lambda keeps nothing of them once it
                // returns.
                queue->async([result = offlineAware(std::move(result), connected),
                              completion = std::move(completion)]() mutable {
                  completion(std::move(result));
                });
              });
}

void URLSessionClient::exchange(frameworks::qmx2core::ExchangeRequest request,
                                std::shared_ptr<DispatchQueue> completionQueue,
                                frameworks::qmx2core::NetworkExchanging::Completion completion) {
  // The task is dropped, so the caller cannot cancel an exchange. The client's end still cancels
  // it.
  send(request.url, request.headers, std::move(request.body),
       [connected = connected_, queue = std::move(completionQueue),
        completion = std::move(completion)](Result<HttpResponse> result) mutable {
         result = offlineAware(std::move(result), connected);
         // A missing body becomes an empty string. The headers are moved out, since the response
         // is not used again.
         Result<frameworks::qmx2core::ExchangeResponse> answer =
             result ? Result<frameworks::qmx2core::ExchangeResponse>(
                          frameworks::qmx2core::ExchangeResponse{
                              result.value().statusCode, std::move(result.value().headers),
                              result.value().body.value_or(std::string())})
                    : Result<frameworks::qmx2core::ExchangeResponse>(result.error());
         queue->async([answer = std::move(answer), completion = std::move(completion)]() mutable {
           completion(std::move(answer));
         });
       });
}

}  // namespace platform::urlsession
