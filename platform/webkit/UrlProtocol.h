#pragma once

#include <string>
#include <variant>

#include "platform/runtime/Error.h"
#include "platform/webkit/UrlResponse.h"

namespace platform::webkit {

// A handler that answers some URLs itself instead of the network (the local resource
// proxy). Asked from the engines' loading threads, so it must be safe from any thread.
class UrlProtocol {
 public:
  struct Answer {
    UrlResponse response;
    std::string body;
  };
  // An answer, or the error the load fails with.
  using Result = std::variant<Answer, Error>;

  virtual ~UrlProtocol() = default;
  virtual bool canInitWithRequest(const std::string& url) const = 0;
  virtual Result startLoading(const std::string& url) = 0;
};

}  // namespace platform::webkit
