#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Result.h"

namespace platform::urlsession {

// What a server answered: any status code counts as an answer.
struct HttpResponse {
  long statusCode = 0;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// An HTTP client. A failure is a transport failure (no answer at all, or the client's
// own request time-out), in the domain kNetworkingErrorDomain; on a machine without an
// internet connection the client may report the platform's not-connected error instead.
class NetworkFetching {
 public:
  static constexpr const char* kNetworkingErrorDomain = "NetworkingError";

  using Completion = std::function<void(Result<HttpResponse> result)>;

  virtual ~NetworkFetching() = default;

  // Fetches `url` with a GET and the given request headers; `completion` runs once, on
  // `completionQueue`. Returns at once.
  virtual void fetch(const std::string& url, const std::map<std::string, std::string>& headers,
                     std::shared_ptr<DispatchQueue> completionQueue, Completion completion) = 0;
};

}  // namespace platform::urlsession
