#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/Clock.h"

namespace platform::urlsession {

class CurlTransfer;
class TransferEngine;

// The HTTP client over libcurl. fetch() sends a GET, exchange() a POST with the
// request's bytes; redirects are not followed.
//
// Requests run on one thread of the client's own, which lives while any is under way: at
// most kMaxRequestsInFlight at once, and kMaxRequestsPerHost to one host (name and port),
// each on a connection of its own. The others wait their turn, so a host that never
// answers holds back only its own requests, and a burst of requests costs no thread. A
// request's time-out counts from its call, on the client's clock, waiting included.
class URLSessionClient final : public NetworkFetching,
                               public frameworks::qmx2core::NetworkExchanging {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};
  static constexpr std::size_t kMaxRequestsInFlight = 8;
  static constexpr std::size_t kMaxRequestsPerHost = 4;
  // The platform's error for a machine without an internet connection: callers tell an
  // offline machine from a server that did not answer by it (domain kUrlErrorDomain).
  static constexpr long kNotConnectedToInternet = -1009;

  // Whether the machine has a way to the internet at all; asked only after a transport
  // failure.
  using ConnectivityCheck = std::function<bool()>;
  // An IPv4 default route; a route table that cannot be read counts as connected.
  static bool machineHasDefaultRoute();

  // With `maxBodyBytes`, a longer body is cut there: the transfer stops once that much
  // has arrived and the answer carries those first bytes. Without it the whole body is
  // read.
  explicit URLSessionClient(std::chrono::milliseconds timeout = kDefaultTimeout,
                            ConnectivityCheck connected = &URLSessionClient::machineHasDefaultRoute,
                            std::optional<std::size_t> maxBodyBytes = std::nullopt,
                            std::shared_ptr<Clock> clock = Clock::system());
  // Requests still under way complete with the error kCancelled.
  ~URLSessionClient() override;
  URLSessionClient(const URLSessionClient&) = delete;
  URLSessionClient& operator=(const URLSessionClient&) = delete;

  std::shared_ptr<FetchTask> fetch(const std::string& url,
                                   const std::map<std::string, std::string>& headers,
                                   std::shared_ptr<DispatchQueue> completionQueue,
                                   NetworkFetching::Completion completion) override;
  void exchange(frameworks::qmx2core::ExchangeRequest request,
                std::shared_ptr<DispatchQueue> completionQueue,
                frameworks::qmx2core::NetworkExchanging::Completion completion) override;

 private:
  // Runs `done` once with what the request came to: on the client's thread, or on the
  // caller's when the request cannot even be made.
  std::shared_ptr<FetchTask> send(const std::string& url,
                                  const std::map<std::string, std::string>& headers,
                                  std::optional<std::string> postBody,
                                  std::function<void(Result<HttpResponse>)> done);
  // A transport failure while the machine has no internet connection becomes the
  // platform's not-connected error.
  static Result<HttpResponse> offlineAware(Result<HttpResponse> result,
                                           const ConnectivityCheck& connected);

  const std::chrono::milliseconds timeout_;
  const ConnectivityCheck connected_;
  const std::optional<std::size_t> maxBodyBytes_;
  // Shared with the tasks handed out, which may outlive the client.
  const std::shared_ptr<TransferEngine> engine_;
};

}  // namespace platform::urlsession
