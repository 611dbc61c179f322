#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/frameworks/QMX2Core/NetworkExchanging.h"
#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"

namespace platform::urlsession {

// The HTTP client over libcurl. Every request runs on a worker thread of its own, so a
// slow server holds up no other request; redirects are not followed. fetch() sends a
// GET, exchange() a POST with the request's bytes.
class URLSessionClient final : public NetworkFetching,
                               public frameworks::qmx2core::NetworkExchanging {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};
  // The platform's error for a machine without an internet connection: callers tell an
  // offline machine from a server that did not answer by it.
  static constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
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
                            std::optional<std::size_t> maxBodyBytes = std::nullopt);

  void fetch(const std::string& url, const std::map<std::string, std::string>& headers,
             std::shared_ptr<DispatchQueue> completionQueue,
             NetworkFetching::Completion completion) override;
  void exchange(frameworks::qmx2core::ExchangeRequest request,
                std::shared_ptr<DispatchQueue> completionQueue,
                frameworks::qmx2core::NetworkExchanging::Completion completion) override;

 private:
  // A POST of `postBody` when there is one, else a GET.
  static Result<HttpResponse> perform(const std::string& url,
                                      const std::map<std::string, std::string>& headers,
                                      const std::optional<std::string>& postBody,
                                      std::chrono::milliseconds timeout,
                                      std::optional<std::size_t> maxBodyBytes);
  // A transport failure while the machine has no internet connection becomes the
  // platform's not-connected error.
  static Result<HttpResponse> offlineAware(Result<HttpResponse> result,
                                           const ConnectivityCheck& connected);

  const std::chrono::milliseconds timeout_;
  const ConnectivityCheck connected_;
  const std::optional<std::size_t> maxBodyBytes_;
};

}  // namespace platform::urlsession
