#pragma once

#include <chrono>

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

  explicit URLSessionClient(std::chrono::milliseconds timeout = kDefaultTimeout);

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
                                      std::chrono::milliseconds timeout);

  const std::chrono::milliseconds timeout_;
};

}  // namespace platform::urlsession
