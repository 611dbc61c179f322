#pragma once

#include <chrono>

#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"

namespace platform::urlsession {

// The HTTP client over libcurl. Every request runs on a worker thread of its own, so a
// slow server holds up no other request; redirects are not followed.
class URLSessionClient final : public NetworkFetching {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};

  explicit URLSessionClient(std::chrono::milliseconds timeout = kDefaultTimeout);

  void fetch(const std::string& url, const std::map<std::string, std::string>& headers,
             std::shared_ptr<DispatchQueue> completionQueue, Completion completion) override;

 private:
  static Result<HttpResponse> perform(const std::string& url,
                                      const std::map<std::string, std::string>& headers,
                                      std::chrono::milliseconds timeout);

  const std::chrono::milliseconds timeout_;
};

}  // namespace platform::urlsession
