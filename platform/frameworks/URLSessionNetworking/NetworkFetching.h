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

// A request on its way.
class FetchTask {
 public:
  virtual ~FetchTask() = default;
  // Ends the request if it has not completed: its completion then runs with the error
  // kCancelled. Once it completed, does nothing.
  virtual void cancel() = 0;
};

// An HTTP client. A failure is a transport failure (no answer at all, or the client's
// own request time-out), in the domain kNetworkingErrorDomain; on a machine without an
// internet connection the client may report the platform's not-connected error instead.
// A request its task cancelled fails with kCancelled.
class NetworkFetching {
 public:
  static constexpr const char* kNetworkingErrorDomain = "NetworkingError";
  // The platform's domain of the errors a client reports of itself, not of the network.
  static constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
  // A request that its task cancelled.
  static constexpr long kCancelled = -999;

  using Completion = std::function<void(Result<HttpResponse> result)>;

  virtual ~NetworkFetching() = default;

  // Fetches `url` with a GET and the given request headers; `completion` runs once, on
  // `completionQueue`. Returns at once, with the request's task (none from a client whose
  // requests cannot be cancelled).
  virtual std::shared_ptr<FetchTask> fetch(const std::string& url,
                                           const std::map<std::string, std::string>& headers,
                                           std::shared_ptr<DispatchQueue> completionQueue,
                                           Completion completion) = 0;
};

}  // namespace platform::urlsession
