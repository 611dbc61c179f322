#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Result.h"

namespace platform::frameworks::qmx2core {

// One request to a backend service: its bytes are sent to `url` with a POST.
struct ExchangeRequest {
  std::string url;
  std::string body;
  std::map<std::string, std::string> headers{};
};

// What the service answered; any status code counts as an answer.
struct ExchangeResponse {
  long statusCode = 0;
  std::map<std::string, std::string> headers{};
  std::string body{};
};

// A client that sends request bytes to a service and hands back its answer. Layers
// (encryption, message envelopes, headers) wrap one another through this interface.
class NetworkExchanging {
 public:
  using Completion = std::function<void(Result<ExchangeResponse> result)>;

  virtual ~NetworkExchanging() = default;

  // Returns at once; `completion` runs once, on `completionQueue`.
  virtual void exchange(ExchangeRequest request, std::shared_ptr<DispatchQueue> completionQueue,
                        Completion completion) = 0;
};

}  // namespace platform::frameworks::qmx2core
